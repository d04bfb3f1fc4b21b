// The service's files as the install step lays them out: the unit passes systemd's own check.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "CommandRig.h"

namespace {

using namespace rig;

// Runs a shell command; its exit status and what it printed (both streams).
int RunShell(const std::string& command, std::string& output) {
    output.clear();
    // The redirection is appended to the end of the text, so it covers a single command, or the
    // last one of a list; callers pass one command each.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        // A shell that could not be started and one ended by a signal both give -1, which no exit
        // status equals, so a caller's comparison with 0 fails for them too.
        return -1;
    }
    char buffer[4096];
    // Reads until the command closes its end of the pipe, so that pclose below does not wait for a
    // command still blocked on a full pipe.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes one shell word in which spaces and $ stay literal; the text must hold no single quote
// itself, as that would end the word.
std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

class ServiceFilesTest : public ::testing::Test, public CCommandRig {
protected:
    // Runs before each test. DESTDIR is put in front of the absolute install paths, so the files
    // land under the test's own root; a failed install ends the test before its body.
    void SetUp() override {
        std::string output;
        ASSERT_EQ(RunShell("DESTDIR=" + Quoted(Path("root")) + " cmake --install " +
                               Quoted(CORVINETTA_BUILD_DIR) + " --component capture",
                           output),
                  0)
            << output;
    }
    // The path must be absolute: "/usr/bin/x" gives "<root>/usr/bin/x", the same joining DESTDIR
    // does.
    std::string Installed(const std::string& path) const { return Path("root") + path; }
};

TEST_F(ServiceFilesTest, InstallsTheCommandTheUnitTheExampleTheUdevRuleAndTheCompletion) {
    EXPECT_TRUE(fs::exists(Installed(CORVINETTA_INSTALLED_CAPTURE)));
    const std::string unit = ReadWholeFile(Installed(CORVINETTA_UNIT_FILE));
    for (const char* line :
         {"EnvironmentFile=", "StateDirectory=corvinetta/%i", "WorkingDirectory=%S/corvinetta/%i",
          "SupplementaryGroups=dialout", "Restart=always", "RestartPreventExitStatus=2",
          "NoNewPrivileges=yes", "ProtectSystem=strict", "PrivateTmp=yes", "DevicePolicy=closed",
          "Type=notify", "WatchdogSec=", "PrivateNetwork=yes", "RestrictAddressFamilies=AF_UNIX"}) {
        // The newline in front demands that the setting starts its line, so "#Restart=always" does
        // not count. Entries ending in "=" leave the value open.
        EXPECT_NE(unit.find(std::string("\n") + line), std::string::npos) << line;
    }
    EXPECT_NE(unit.find("ExecStart=" CORVINETTA_INSTALLED_CAPTURE " "), std::string::npos);
    bool example = false;
    bool rule = false;
    bool completion = false;
    // Searched by name and surrounding folder, since the prefix above them may differ between
    // builds.
    for (const auto& entry : fs::recursive_directory_iterator(Path("root"))) {
        const std::string name = entry.path().filename().string();
        example |= name == "instance.conf.example" &&
                   entry.path().parent_path().filename() == "corvinetta";
        rule |= name == "90-corvinetta-capture.rules" &&
                entry.path().string().find("/share/doc/") != std::string::npos;
        completion |= name == "corvinetta-capture" &&
                      entry.path().parent_path().string().ends_with("/bash-completion/completions");
    }
    EXPECT_TRUE(example) << "the commented example beside the instances' files";
    EXPECT_TRUE(rule) << "the udev example in the documentation folder";
    EXPECT_TRUE(completion) << "the shell completion where bash-completion looks";
}

// systemd-analyze verify checks an instance of the installed template: every setting parses
// and the command it starts exists. Only the command's path is moved into the install folder.
TEST_F(ServiceFilesTest, TheInstalledUnitPassesSystemdAnalyzeVerify) {
    std::string output;
    if (RunShell("systemd-analyze --version", output) != 0) {
        GTEST_SKIP() << "systemd-analyze cannot run here: " << output;
    }
    const std::string unit = ReadWholeFile(Installed(CORVINETTA_UNIT_FILE));
    ASSERT_FALSE(unit.empty());
    const std::string moved =
        std::regex_replace(unit, std::regex("ExecStart=" CORVINETTA_INSTALLED_CAPTURE),
                           "ExecStart=" + Installed(CORVINETTA_INSTALLED_CAPTURE));
    fs::create_directories(Path("units"));
    // The part between "@" and ".service" is the instance name, so %i in the template becomes
    // "lab1".
    const std::string instance = Path("units/corvinetta-capture@lab1.service");
    WriteWholeFile(instance, moved);
    // --man=no: the manual page is installed by another part of the package.
    const int status = RunShell("systemd-analyze verify --man=no " + Quoted(instance), output);
    EXPECT_EQ(status, 0) << output;
    // Checked apart from the status because a warning may leave that at 0; RunShell has merged
    // standard error into the output.
    EXPECT_EQ(output, "") << "every line of the unit is taken without a warning";
}

}  // namespace
