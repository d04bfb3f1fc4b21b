#pragma once
// The real corvinetta-capture and the device simulator as child processes of a test, in a
// fresh folder: the command's standard error goes to a file the test reads line by line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "TempDir.h"
#include "bench/RecordModel.h"

namespace rig {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using CChild = CChildProgram;

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds bound = 40s) {
    return PollUntil(done, bound);
}

inline std::vector<std::string> LinesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline size_t CountLines(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(start, 0) == 0; }));
}

// The record files of a folder in the order of their numbers.
inline std::vector<std::string> RecordFiles(const std::string& folder) {
    std::vector<std::pair<long, std::string>> numbered;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder, missing)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("OP-", 0) == 0) {
            numbered.emplace_back(std::stol(name.substr(3)), ReadWholeFile(entry.path().string()));
        }
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> contents;
    for (auto& numberAndContent : numbered) {
        contents.push_back(numberAndContent.second);
    }
    return contents;
}

inline std::vector<std::string> Concatenated(std::vector<std::string> first,
                                             const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A fixture's folder with the command, simulators and their files in it.
class CCommandRig {
public:
    CCommandRig() { fs::create_directories(m_dir.Path() / "work"); }

    std::string Root() const { return m_dir.Path().string(); }
    std::string Work() const { return m_dir / "work"; }
    // Runs this copy of the command instead of the built one.
    void UseProgram(const std::string& path) { m_program = path; }
    // Runs the commands started from now on where every serial device of the machine is
    // /dev/null (HiddenSerialDevices.h), for a start that a fault could lead to a default port.
    void RunWithSerialDevicesHidden() { m_serialDevicesHidden = true; }
    // Sets a variable in the environment of the commands started from now on.
    void SetEnvironment(const std::string& name, const std::string& value) {
        m_environment[name] = value;
    }
    std::string Path(const std::string& name) const { return m_dir / name; }
    std::string ErrorsFile(const std::string& name = "errors") const { return Path(name + ".txt"); }
    std::vector<std::string> Errors(const std::string& name = "errors") const {
        return LinesOf(ErrorsFile(name));
    }

    // The command with its standard error in <name>.txt.
    std::unique_ptr<CChild> Command(const std::vector<std::string>& options,
                                    const std::string& name = "errors", bool detached = false,
                                    bool unprivileged = false) {
        std::vector<std::string> all{unprivileged ? ReachableProgram() : m_program};
        all.insert(all.end(), options.begin(), options.end());
        const ChildSetup setup{.folder = Work(),
                               .environment = m_environment,
                               .stdoutFile = Path(name + ".out"),
                               .stderrFile = ErrorsFile(name),
                               .nullInput = detached,
                               .newSession = detached,
                               .unprivileged = unprivileged,
                               .serialDevicesHidden = m_serialDevicesHidden};
        return std::make_unique<CChild>(all, setup);
    }
    // A simulator that waits for its reader and keeps what it sent in <name>.bin; port gets
    // its pseudo-terminal.
    std::unique_ptr<CChild> Simulator(const std::vector<std::string>& options, std::string& port,
                                      const std::string& name = "sent") {
        std::vector<std::string> all{CORVINETTA_SIMULATOR, "--wait-open", "--out",
                                     Path(name + ".bin")};
        all.insert(all.end(), options.begin(), options.end());
        const ChildSetup setup{.folder = m_dir.Path().string(), .pipeOutput = true};
        auto simulator = std::make_unique<CChild>(all, setup);
        port = simulator->Line();
        EXPECT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
        return simulator;
    }
    std::string Sent(const std::string& name = "sent") const {
        return ReadWholeFile(Path(name + ".bin"));
    }
    // Waits until some line of <name>.txt starts with the text.
    bool WaitForLine(const std::string& start, size_t count = 1,
                     const std::string& name = "errors") const {
        if (WaitUntil([&] { return CountLines(Errors(name), start) >= count; })) {
            return true;
        }
        ADD_FAILURE() << "no line \"" << start << "...\" in "
                      << ::testing::PrintToString(Errors(name));
        return false;
    }

    // The build tree may lie in a folder the ordinary user cannot enter (a clone in a private
    // temporary folder): that user runs a copy in the rig's own folder.
    std::string ReachableProgram() const {
        const std::string copy = Path("reachable/" + fs::path(m_program).filename().string());
        std::error_code ignored;
        fs::create_directories(fs::path(copy).parent_path(), ignored);
        fs::copy_file(m_program, copy, fs::copy_options::overwrite_existing, ignored);
        chmod(Root().c_str(), 0755);
        chmod(fs::path(copy).parent_path().c_str(), 0755);
        chmod(copy.c_str(), 0755);
        return copy;
    }

private:
    CTempDir m_dir;
    std::string m_program = CORVINETTA_CAPTURE;
    bool m_serialDevicesHidden = false;
    std::map<std::string, std::string> m_environment;
};

// The number before the word in the first line that starts with the text; -1 when none.
inline long NumberBefore(const std::vector<std::string>& lines, const std::string& start,
                         const std::string& word) {
    for (const std::string& line : lines) {
        const size_t at = line.find(" " + word);
        if (line.rfind(start, 0) == 0 && at != std::string::npos) {
            const size_t from = line.rfind(' ', at - 1);
            return std::stol(line.substr(from + 1, at - from - 1));
        }
    }
    return -1;
}

}  // namespace rig
