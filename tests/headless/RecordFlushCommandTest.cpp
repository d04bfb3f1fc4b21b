// The real corvinetta-capture's flusher thread: the order of its flushes and renames as the
// system-call tracer sees them across threads, and a stop while batches wait for a flush.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CommandRig.h"

namespace {

using namespace rig;
using namespace std::chrono_literals;

class RecordFlushCommandTest : public ::testing::Test, public CCommandRig {
protected:
    std::string RecordFolder() const { return Work() + "/exp-data"; }
    std::vector<std::string> HiddenRecords() const {
        std::vector<std::string> hidden;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(RecordFolder(), missing)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".OP-", 0) == 0) {
                hidden.push_back(name);
            }
        }
        return hidden;
    }
};

// One system call of a strace -f trace: its thread, its name, its arguments and result, and
// the places in the trace where it began and where it ended (apart when another thread's
// call came in between).
struct STracedCall {
    std::string thread;
    std::string name;
    std::string text;  // the arguments and the result, as strace shows them
    size_t began = 0;
    size_t ended = 0;
};

std::vector<STracedCall> TracedCalls(const std::string& path) {
    static const std::regex started(R"(^(\d+) +(\w+)\((.*)$)");
    static const std::regex resumed(R"(^(\d+) +<\.\.\. (\w+) resumed>(.*)$)");
    std::vector<STracedCall> calls;
    std::map<std::string, size_t> unfinished;  // by thread
    const std::vector<std::string> lines = LinesOf(path);
    for (size_t at = 0; at < lines.size(); ++at) {
        std::smatch match;
        if (std::regex_match(lines[at], match, resumed) && unfinished.contains(match[1])) {
            STracedCall& call = calls[unfinished[match[1]]];
            call.text += match[3];
            call.ended = at;
            unfinished.erase(match[1]);
        } else if (std::regex_match(lines[at], match, started)) {
            calls.push_back({match[1], match[2], match[3], at, at});
            const std::string cut = " <unfinished ...>";
            if (calls.back().text.ends_with(cut)) {
                calls.back().text.resize(calls.back().text.size() - cut.size());
                unfinished[match[1]] = calls.size() - 1;
            }
        }
    }
    return calls;
}

// The descriptor a call names first ("8</a/b>, ..." gives 8), or the path strace -y shows for
// it ("/a/b"); -1 or "" when it names none.
int FirstDescriptor(const std::string& text) {
    static const std::regex descriptor(R"(^(\d+)<)");
    std::smatch match;
    return std::regex_search(text, match, descriptor) ? std::stoi(match[1]) : -1;
}

std::string FirstPath(const std::string& text) {
    const size_t open = text.find('<');
    const size_t close = text.find('>', open);
    return open == std::string::npos || close == std::string::npos
               ? ""
               : text.substr(open + 1, close - open - 1);
}

// Every rename to a record name begins after a flush that began once the record's last write
// had ended, and ended before the rename began; the folder is flushed after each rename; and
// the renames are made on a thread other than the one that writes, so reading goes on. A
// record is made unnamed and linked in under its hidden name through /proc/self/fd, so its
// writes are known by the descriptor it is held with.
TEST_F(RecordFlushCommandTest, EachRenameFollowsTheFlushOfItsDataAndTheFolderIsFlushedAfter) {
    std::string port;
    auto device = Simulator({"--count", "300", "--size", "200", "--hold-ms", "20000"}, port);
    const std::string trace = Path("trace.txt");
    const ChildSetup setup{.folder = Work(), .stderrFile = ErrorsFile()};
    CChild command({STRACE_PROGRAM, "-f", "-y", "-qq", "-s", "0", "-o", trace, "-e",
                    "trace=write,linkat,fdatasync,syncfs,fsync,renameat2", CORVINETTA_CAPTURE,
                    "--port", port, "--once"},
                   setup);
    ASSERT_EQ(command.Wait(60s), std::optional<int>(0)) << "--once ends after the silence";
    ASSERT_EQ(RecordFiles(RecordFolder()), ModelRecords(Sent()));

    const std::string folder = fs::canonical(RecordFolder()).string();
    const std::regex linked(R"re("/proc/self/fd/(\d+)", [^,]+, "(?:[^"]*/)?(\.OP-\d+\.part)")re");
    const std::regex renamed("^\\d+<" + folder + ">, \"(\\.OP-\\d+\\.part)\", \\d+<" + folder +
                             ">, \"(OP-\\d+\\.txt)\", RENAME_NOREPLACE\\) += 0$");
    std::map<std::string, int> heldWith;             // a hidden name's descriptor
    std::map<int, std::vector<size_t>> writesEnded;  // by descriptor
    std::vector<const STracedCall*> flushes;         // of data: fdatasync, syncfs
    std::vector<size_t> folderFlushes;               // where each began
    std::set<std::string> writers, renamers;
    const std::vector<STracedCall> calls = TracedCalls(trace);
    for (const STracedCall& call : calls) {
        std::smatch match;
        if (call.name == "write" && FirstPath(call.text).find("/exp-data/") != std::string::npos) {
            writesEnded[FirstDescriptor(call.text)].push_back(call.ended);
            writers.insert(call.thread);
        } else if (call.name == "linkat" && std::regex_search(call.text, match, linked)) {
            heldWith[match[2]] = std::stoi(match[1]);
        } else if (call.name == "fdatasync" || call.name == "syncfs") {
            flushes.push_back(&call);
        } else if (call.name == "fsync" && FirstPath(call.text) == folder) {
            folderFlushes.push_back(call.began);
        }
    }
    size_t renames = 0;
    for (const STracedCall& call : calls) {
        std::smatch match;
        if (call.name != "renameat2" || !std::regex_match(call.text, match, renamed)) {
            continue;
        }
        SCOPED_TRACE(match[2].str());
        ++renames;
        renamers.insert(call.thread);
        ASSERT_TRUE(heldWith.contains(match[1])) << "not linked in: " << match[1];
        const int descriptor = heldWith[match[1]];
        size_t lastWrite = 0;  // its descriptor's last write before the rename is its own
        for (size_t ended : writesEnded[descriptor]) {
            if (ended < call.began) {
                lastWrite = std::max(lastWrite, ended);
            }
        }
        ASSERT_GT(lastWrite, 0u) << "no write of " << match[1];
        bool flushed = false;
        for (const STracedCall* flush : flushes) {
            const bool covers =
                flush->name == "syncfs" || FirstDescriptor(flush->text) == descriptor;
            flushed |= covers && flush->began > lastWrite && flush->ended < call.began;
        }
        EXPECT_TRUE(flushed) << "named before a flush of all its data had ended";
        bool folderAfter = false;
        for (size_t began : folderFlushes) {
            folderAfter |= began > call.ended;
        }
        EXPECT_TRUE(folderAfter) << "the folder is not flushed after the name";
    }
    EXPECT_EQ(renames, 300u);
    EXPECT_EQ(writers.size(), 1u);
    EXPECT_EQ(renamers.size(), 1u);
    EXPECT_FALSE(writers == renamers) << "the renames are made on the reading thread";
}

// A stop while closed records wait for a flush that the disk takes long over: the command
// reads on while the flush lasts, waits for it at the end, and ends with every record named.
TEST_F(RecordFlushCommandTest, AStopWhileBatchesWaitForTheirFlushLeavesEveryRecordNamed) {
    const std::string gate = Path("gate");
    SetEnvironment("LD_PRELOAD", FLUSH_GATE_SHIM);
    SetEnvironment("CORVINETTA_TEST_FLUSH_GATE", gate);
    // A sanitized build wants its runtime first among the libraries; the shim only passes
    // the flushes on, so the order does not matter to it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    SetEnvironment("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                       ":verify_asan_link_order=0");
    std::string port;
    auto device = Simulator(
        {"--count", "12", "--size", "200", "--pause-ms", "30", "--hold-ms", "30000"}, port);
    auto command = Command({"--port", port});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(gate + ".waiting"); }))
        << "the first batch's flush did not begin";
    // Read on while the flush lasts: every record closed, none named yet.
    ASSERT_TRUE(WaitUntil([&] { return HiddenRecords().size() == 12; }))
        << ::testing::PrintToString(HiddenRecords());
    EXPECT_TRUE(RecordFiles(RecordFolder()).empty());
    command->Signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(command->Running()) << "ended without waiting for the batch";
    WriteWholeFile(gate, "");
    ASSERT_EQ(command->Wait(30s), std::optional<int>(0));
    EXPECT_EQ(RecordFiles(RecordFolder()), ModelRecords(Sent()));
    EXPECT_TRUE(HiddenRecords().empty()) << ::testing::PrintToString(HiddenRecords());
    EXPECT_EQ(CountLines(Errors(), "pass ended (stopped): 12 records stored"), 1u);
}

}  // namespace
