// The real corvinetta-capture as a service sees it: the notify datagrams it sends to the
// socket named by NOTIFY_SOCKET, and the priority prefixes of its lines when standard error
// is the journal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "CommandRig.h"

namespace {

using namespace rig;
using namespace std::chrono_literals;

// A datagram socket the test listens on, as the service manager does; it keeps every message.
class CNotifyListener {
public:
    // name: a path, or a name in the abstract namespace when it starts with '@'.
    explicit CNotifyListener(const std::string& name) : m_name(name) {
        m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        }
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                        name.size() + (name[0] == '@' ? 0 : 1));
        EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&address), length), 0) << name;
        timeval tick{0, 100000};
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        m_reader = std::thread([this] { Read(); });
    }
    ~CNotifyListener() {
        m_done = true;
        m_reader.join();
        close(m_socket);
        if (m_name[0] == '/') {
            unlink(m_name.c_str());
        }
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_messages;
    }
    // The STATUS= values in the order they came.
    std::vector<std::string> Statuses() {
        std::vector<std::string> statuses;
        const std::regex field("(^|\n)STATUS=([^\n]*)");
        for (const std::string& message : Messages()) {
            std::smatch found;
            if (std::regex_search(message, found, field)) {
                statuses.push_back(found[2]);
            }
        }
        return statuses;
    }
    size_t Count(const std::string& field) {
        size_t count = 0;
        for (const std::string& message : Messages()) {
            count += ("\n" + message + "\n").find("\n" + field + "\n") != std::string::npos;
        }
        return count;
    }
    // Waits for a status that matches the pattern; its index among the statuses.
    long WaitForStatus(const std::string& pattern) {
        const std::regex wanted(pattern);
        long index = -1;
        WaitUntil([&] {
            const auto statuses = Statuses();
            for (size_t at = 0; at < statuses.size(); ++at) {
                if (std::regex_search(statuses[at], wanted)) {
                    index = static_cast<long>(at);
                    return true;
                }
            }
            return false;
        });
        EXPECT_GE(index, 0) << "no status like \"" << pattern << "\" in "
                            << ::testing::PrintToString(Statuses());
        return index;
    }

private:
    void Read() {
        char buffer[4096];
        while (!m_done) {
            const ssize_t got = recv(m_socket, buffer, sizeof buffer, 0);
            if (got > 0) {
                std::lock_guard<std::mutex> hold(m_lock);
                m_messages.emplace_back(buffer, static_cast<size_t>(got));
            }
        }
    }

    std::string m_name;
    int m_socket = -1;
    std::atomic<bool> m_done{false};
    std::mutex m_lock;
    std::vector<std::string> m_messages;
    std::thread m_reader;
};

// A stable name for a pseudo-terminal, as /dev/serial/by-id/ gives one. Declared after the
// device, it goes before the device does whatever way the test ends, since a freed
// pseudo-terminal's number is soon another test's line.
class CPortLink {
public:
    CPortLink(const std::string& port, const std::string& name) : m_name(name) {
        fs::create_symlink(port, name);
    }
    ~CPortLink() { Remove(); }
    void Remove() {
        std::error_code ignored;
        fs::remove(m_name, ignored);
    }

private:
    std::string m_name;
};

class ServiceNotifyTest : public ::testing::Test, public CCommandRig {
protected:
    std::unique_ptr<CChild> Service(const std::vector<std::string>& options,
                                    const std::map<std::string, std::string>& environment,
                                    bool environmentOnly = false) {
        std::vector<std::string> all{CORVINETTA_CAPTURE};
        all.insert(all.end(), options.begin(), options.end());
        return std::make_unique<CChild>(all, ChildSetup{.folder = Work(),
                                                        .environment = environment,
                                                        .environmentOnly = environmentOnly,
                                                        .stdoutFile = Path("errors.out"),
                                                        .stderrFile = ErrorsFile(),
                                                        .nullInput = true});
    }
};

const std::string kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// Ready while it still waits for its device, then the status through connect, records, an
// unplug and the wait for the device's return; the watchdog fed all along; stopping on
// SIGTERM.
TEST_F(ServiceNotifyTest, TellsReadinessStatusWatchdogAndStopThroughTheNotifySocket) {
    CNotifyListener manager(Path("notify"));
    const std::string line = Path("line");
    auto service = Service({"--port", line},
                           {{"NOTIFY_SOCKET", Path("notify")}, {"WATCHDOG_USEC", "1000000"}});
    const long waiting = manager.WaitForStatus("^waiting for " + line +
                                               ": No such file or directory; 0 records stored$");
    ASSERT_GE(waiting, 0);
    EXPECT_EQ(manager.Messages().front().rfind("READY=1\nSTATUS=", 0), 0u)
        << "ready at once, even before the device is there";
    // Pings come twice a watchdog interval, also while it waits between two tries.
    EXPECT_TRUE(WaitUntil([&] { return manager.Count("WATCHDOG=1") >= 5; }));

    std::string port;
    // Records of 100 bytes in pieces of 10, 120 ms apart (a record takes 1.2 s, never quiet
    // long enough to end the pass); the line goes in the middle of the third.
    auto device = Simulator({"--count", "3", "--size", "100", "--chunk", "10", "--chunk-pause-ms",
                             "120", "--unplug-after", "260"},
                            port);
    CPortLink link(port, line);
    // The unplug first: the link goes at once, before the next try four seconds on.
    ASSERT_TRUE(WaitForLine("pass ended (the line failed)"));
    link.Remove();
    EXPECT_GT(manager.WaitForStatus("^connected at 57600 bit/s; 0 records stored$"), waiting);
    // Records come slower than the status may change (once a second): each is told.
    EXPECT_GT(manager.WaitForStatus("^connected at 57600 bit/s; 2 records stored, the last at " +
                                    kStamp + "$"),
              manager.WaitForStatus("^connected at 57600 bit/s; 1 record stored, the last at " +
                                    kStamp + "$"));
    const long records = NumberBefore(Errors(), "pass ended (the line failed)", "records");
    ASSERT_GE(records, 2);
    const std::string stored = std::to_string(records) + " records stored, the last at " + kStamp;
    const long back =
        manager.WaitForStatus("^waiting for " + line + ": No such file or directory; " + stored +
                              "; last failure " + kStamp + ": the line failed$");
    ASSERT_GE(back, 0);
    const size_t pings = manager.Count("WATCHDOG=1");
    EXPECT_TRUE(WaitUntil([&] { return manager.Count("WATCHDOG=1") >= pings + 3; }));

    EXPECT_EQ(manager.Count("STOPPING=1"), 0u);
    service->Signal(SIGTERM);
    ASSERT_EQ(service->Wait(30s), std::optional<int>(0));
    const std::string last = manager.Messages().back();
    EXPECT_EQ(last.rfind("STOPPING=1\nSTATUS=stopping; " + std::to_string(records) + " records", 0),
              0u)
        << last;
    EXPECT_EQ(manager.Count("READY=1"), 1u);
}

// The abstract namespace ('@'), a watchdog meant for another process, and no socket at all.
TEST_F(ServiceNotifyTest, AnAbstractSocketServesAndAWatchdogForAnotherProcessIsLeftAlone) {
    const std::string name = "@corvinetta-test-" + std::to_string(getpid());
    CNotifyListener manager(name);
    auto service =
        Service({"--port", Path("missing")}, {{"NOTIFY_SOCKET", name},
                                              {"WATCHDOG_USEC", "200000"},
                                              {"WATCHDOG_PID", std::to_string(getpid())}});
    ASSERT_GE(manager.WaitForStatus("^waiting for "), 0);
    std::this_thread::sleep_for(1s);
    service->Signal(SIGTERM);
    ASSERT_EQ(service->Wait(30s), std::optional<int>(0));
    EXPECT_EQ(manager.Count("READY=1"), 1u);
    EXPECT_EQ(manager.Count("STOPPING=1"), 1u);
    EXPECT_EQ(manager.Count("WATCHDOG=1"), 0u) << "WATCHDOG_PID names the test, not the command";
}

// The limits of the unit's sandbox that a process started by hand can take: the service's
// kind of user without any capability or new privileges, no network, its own IPC and process
// numbers, a /proc that shows its own processes alone, a read-only system with only the
// records' folder writable, no homes, and the system-call filter (see SyscallJail.cpp). The
// capture still opens its pseudo-terminal, stores
// every record and reaches the notify socket.
TEST_F(ServiceNotifyTest, CapturesAndNotifiesWithinTheLimitsOfTheSandbox) {
    std::string port;
    auto device = Simulator({"--count", "5", "--hold-ms", "30000"}, port);
    CNotifyListener manager(Path("notify"));
    const std::string program = ReachableProgram();
    // The unit's system-call filter, set by the ordinary user's own first program.
    std::string jail;
#ifdef CORVINETTA_TEST_JAIL
    jail = fs::path(program).parent_path() / "corvinetta-test-jail";
    fs::copy_file(CORVINETTA_TEST_JAIL, jail, fs::copy_options::overwrite_existing);
    chmod(jail.c_str(), 0755);
#endif
    for (const std::string& mine : {port, Work(), Path("notify")}) {
        ASSERT_EQ(chown(mine.c_str(), UnprivilegedUid(), UnprivilegedGid()), 0) << mine;
    }
    const std::string confine =
        "set -e\n"
        "mount -t proc -o hidepid=invisible,subset=pid proc /proc\n"
        "mount --bind \"$1\" \"$1\"\n"
        "mount -o remount,bind,ro /\n"
        "for home in /home /root; do [ ! -d $home ] || mount -t tmpfs -o ro none $home; done\n"
        "cd \"$1\"\n"
        "exec setpriv --reuid=" +
        std::to_string(UnprivilegedUid()) + " --regid=" + std::to_string(UnprivilegedGid()) +
        " --clear-groups --no-new-privs --bounding-set=-all --inh-caps=-all"
        " $4 \"$2\" --port \"$3\"\n";
    CChild sandbox(
        {"/usr/bin/unshare", "--mount", "--net", "--ipc", "--pid", "--fork", "--propagation",
         "private", "/bin/sh", "-c", confine, "sandbox", Work(), program, port},
        ChildSetup{.folder = Work(),
                   .environment = {{"NOTIFY_SOCKET", Path("notify")}},
                   .stderrFile = ErrorsFile(),
                   .nullInput = true});
    ASSERT_GE(manager.WaitForStatus("^connected at 57600 bit/s; 0 records stored$"), 0)
        << ::testing::PrintToString(Errors());
    ASSERT_TRUE(WaitUntil([&] {
        return RecordFiles(Work() + "/exp-data").size() == 5 && ModelRecords(Sent()).size() == 5;
    })) << ::testing::PrintToString(Errors());
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"), ModelRecords(Sent()));
    manager.WaitForStatus("^connected at 57600 bit/s; 5 records stored");

    // The capture is the first process of its own numbering, the child of unshare.
    const std::string self = std::to_string(sandbox.Pid());
    std::istringstream children(ReadWholeFile("/proc/" + self + "/task/" + self + "/children"));
    pid_t capture = 0;
    ASSERT_TRUE(children >> capture);
    kill(capture, SIGTERM);
    EXPECT_EQ(sandbox.Wait(30s), std::optional<int>(0)) << ::testing::PrintToString(Errors());
    EXPECT_EQ(manager.Count("STOPPING=1"), 1u);
    EXPECT_EQ(Errors().back(), "ending on SIGTERM");
}

struct JournalRow {
    const char* name;
    bool journal;  // JOURNAL_STREAM names the errors file
    bool set;      // JOURNAL_STREAM is set at all (to another file when not the journal)
};

void PrintTo(const JournalRow& row, std::ostream* out) {
    *out << row.name;
}

class JournalPriorityTest : public ServiceNotifyTest,
                            public ::testing::WithParamInterface<JournalRow> {
protected:
    std::map<std::string, std::string> Environment() {
        std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}};
        const std::string stream = GetParam().journal ? ErrorsFile() : Path("elsewhere");
        WriteWholeFile(stream, "");
        struct stat info {};
        EXPECT_EQ(stat(stream.c_str(), &info), 0);
        if (GetParam().set) {
            environment["JOURNAL_STREAM"] =
                std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
        }
        return environment;
    }
    std::string Lead(int priority) const {
        return GetParam().journal ? "<" + std::to_string(priority) + ">" : "";
    }
};

// Each line at its weight: errors 3, warnings 4, notices 5, information 6, so that the
// journal's "-p warning" shows the failures alone; on a file or terminal, no prefix.
TEST_P(JournalPriorityTest, EveryLineCarriesItsPriorityOnlyWhenStandardErrorIsTheJournal) {
    const auto environment = Environment();
    auto bad = Service({"--speed", "fast"}, environment, /*environmentOnly=*/true);
    ASSERT_EQ(bad->Wait(30s), std::optional<int>(2));

    const std::string line = Path("line");
    auto service = Service({"--port", line, "--verbose"}, environment, true);
    ASSERT_TRUE(WaitForLine(Lead(4) + "waiting for " + line));
    std::string port;
    auto device = Simulator({"--count", "2", "--hold-ms", "20000"}, port);
    CPortLink link(port, line);
    ASSERT_TRUE(WaitForLine(Lead(6) + "pass ended (the line fell silent)"));
    link.Remove();
    service->Signal(SIGTERM);
    ASSERT_EQ(service->Wait(30s), std::optional<int>(0));

    const auto lines = Errors();
    ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
    const std::string expected[] = {
        Lead(3) + "corvinetta-capture: ",
        Lead(4) + "waiting for " + line + ": No such file or directory",
        Lead(5) + "connected to " + line + " at 57600 bit/s",
        Lead(6) + "record exp-data/OP-",
        Lead(6) + "record exp-data/OP-",
        Lead(6) + "pass ended (the line fell silent): 2 records stored",
        Lead(5) + "ending on SIGTERM",
    };
    for (size_t at = 0; at < lines.size(); ++at) {
        EXPECT_EQ(lines[at].rfind(expected[at], 0), 0u) << lines[at];
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, JournalPriorityTest,
                         ::testing::Values(JournalRow{"Journal", true, true},
                                           JournalRow{"Unset", false, false},
                                           JournalRow{"AnotherStream", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
