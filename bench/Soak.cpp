// capture-soak: the capture left running, as an operator leaves the program. Cycle after
// cycle the device simulator plays records of random size and number as fast as the
// pseudo-terminal takes them, and in about half the cycles the device is unplugged at a
// random byte. Each cycle one capture pass (the same rig, reconnected each time, as the
// window reconnects) stores the records; every record file is compared byte for byte with
// what the simulator sent and the capture read, then taken away as a picker would.
// Descriptors, threads and resident memory are sampled after every cycle and must stay flat.
//
// The line is held exclusively (TIOCEXCL, which root passes through) and watched: another
// process that opens or holds it during a cycle makes the cycle "disturbed", reported with
// that process and set aside, since bytes it read never reached the capture. A cycle whose
// records differ keeps its stream, its record folder and a report (seed, the simulator's
// arguments, the first differing record and byte) in cycle-<n>/ of the work folder.
//
//   capture-soak --sim PATH [--minutes N] [--seconds N] [--seed N]
//
// CORVINETTA_SOAK_CORRUPT_CYCLE=N changes one expected byte in cycle N, to see a mismatch
// report. Prints a line a minute and a summary; exit status 0 when every checked record
// matched and nothing grew.

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "bench/CaptureRig.h"
#include "bench/ChildProcess.h"
#include "bench/RecordModel.h"
#include "system/SerialPortPosix.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the process holds, from /proc/self.
struct Holdings {
    long descriptors = 0;
    long threads = 0;
    long residentKiB = 0;
};

long StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(status, line)) {
        if (line.compare(0, length, name) == 0) {
            return std::atol(line.c_str() + length);
        }
    }
    return -1;
}

Holdings Sample() {
    // The checker's own buffers, as large as a cycle's stream, go back to the system first,
    // so that what stays resident is what the capture holds.
    malloc_trim(0);
    Holdings now;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++now.descriptors;
    }
    now.threads = StatusField("Threads:");
    now.residentKiB = StatusField("VmRSS:");
    return now;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes as text for a report: printable ones as they are, the rest escaped.
std::string Visible(const std::string& bytes, size_t from, size_t count) {
    std::string text;
    for (size_t at = from; at < bytes.size() && at < from + count; ++at) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        char escaped[8];
        if (byte == '\r' || byte == '\n') {
            text += byte == '\r' ? "\\r" : "\\n";
        } else if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return "\"" + text + "\"";
}

// Where the stored records first depart from the expected ones; empty when they do not.
std::string Difference(const std::vector<std::string>& expected, const RecordFolder& seen) {
    std::string report;
    size_t index = 0;
    for (auto entry = seen.records.begin(); entry != seen.records.end(); ++entry, ++index) {
        const std::string name = "OP-" + std::to_string(entry->first) + ".txt";
        if (index >= expected.size()) {
            report = "record " + std::to_string(index + 1) + " (" + name + ", " +
                     std::to_string(entry->second.size()) + " bytes) is one too many";
            break;
        }
        const std::string& want = expected[index];
        const std::string& got = entry->second;
        if (want != got) {
            size_t at = 0;
            while (at < want.size() && at < got.size() && want[at] == got[at]) {
                ++at;
            }
            report = "record " + std::to_string(index + 1) + " of " +
                     std::to_string(expected.size()) + " (" + name +
                     "): first difference at byte " + std::to_string(at) + " (expected " +
                     std::to_string(want.size()) + " bytes, stored " + std::to_string(got.size()) +
                     "): expected " + Visible(want, at, 24) + ", stored " + Visible(got, at, 24);
            break;
        }
    }
    if (report.empty() && index < expected.size()) {
        report = std::to_string(seen.records.size()) + " records stored of " +
                 std::to_string(expected.size()) + ": record " + std::to_string(index + 1) + " (" +
                 std::to_string(expected[index].size()) + " bytes, starting " +
                 Visible(expected[index], 0, 24) + ") is missing";
    }
    for (const auto& [name, bytes] : seen.others) {
        report += std::string(report.empty() ? "" : "; ") + "an entry that is no record: " + name +
                  " (" + std::to_string(bytes.size()) + " bytes)";
    }
    return report;
}

// The name of a running process, as "pid (name)".
std::string ProcessName(pid_t pid) {
    std::string name = "ended";
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return std::to_string(pid) + " (" + name + ")";
}

// The processes other than this one and the device that hold the path open, as "pid (name)".
std::vector<std::string> OtherHolders(const std::string& path, pid_t device) {
    std::vector<std::string> holders;
    const std::string self = std::to_string(getpid());
    const std::string simulator = std::to_string(device);
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self ||
            pid == simulator) {
            continue;
        }
        std::error_code gone;  // a process may end while it is looked at
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", gone)) {
            if (std::filesystem::read_symlink(fd.path(), gone) == path) {
                holders.push_back(ProcessName(std::stoi(pid)));
                break;
            }
        }
    }
    return holders;
}

// Watches the line for opens by anyone while a cycle runs, and names who else holds it. Where
// fanotify is allowed (root) each open comes with its process; otherwise inotify counts
// them, the capture's own open being one. The watch is set before the capture opens the
// line; a process that opened it earlier still shows in /proc. The simulator may still hold
// its own slave descriptor for a moment.
class CLineWatch {
public:
    CLineWatch(const std::string& path, pid_t device) : m_path(path), m_device(device) {
        m_events =
            fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_FID, O_RDONLY);
        m_withProcess = m_events >= 0 && fanotify_mark(m_events, FAN_MARK_ADD, FAN_OPEN, AT_FDCWD,
                                                       path.c_str()) == 0;
        if (!m_withProcess) {
            if (m_events >= 0) {
                close(m_events);
            }
            m_events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            if (m_events >= 0 && inotify_add_watch(m_events, path.c_str(), IN_OPEN) < 0) {
                close(m_events);
                m_events = -1;
            }
        }
        if (m_events < 0 || pipe2(m_stop, O_CLOEXEC) != 0) {
            Note("the line cannot be watched: " + std::string(std::strerror(errno)));
            return;
        }
        Look();
        m_thread = std::thread([this] { Watch(); });
    }
    ~CLineWatch() {
        if (m_thread.joinable()) {
            (void)!write(m_stop[1], "", 1);
            m_thread.join();
        }
        for (int fd : {m_events, m_stop[0], m_stop[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Holds the line exclusively on the capture's descriptor; root passes through this, so
    // the watch still reports whoever opens it.
    void HoldExclusively(int descriptor) {
        if (ioctl(descriptor, TIOCEXCL) != 0) {
            Note("TIOCEXCL failed: " + std::string(std::strerror(errno)));
        }
    }
    // What disturbed the cycle so far; empty when nobody but the capture touched the line.
    std::string Intrusion() {
        Look();
        std::lock_guard<std::mutex> hold(m_mutex);
        std::string text = m_notes;
        if (m_unnamedOpens > 1) {
            text += std::string(text.empty() ? "" : "; ") + "another process opened " + m_path +
                    " (" + std::to_string(m_unnamedOpens - 1) + " open(s) besides the capture's)";
        }
        return text;
    }

private:
    void Watch() {
        pollfd watched[2] = {{m_events, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        while (poll(watched, 2, -1) >= 0 || errno == EINTR) {
            if (watched[1].revents != 0) {
                return;
            }
            alignas(fanotify_event_metadata) alignas(inotify_event) char events[4096];
            const ssize_t length = read(m_events, events, sizeof events);
            if (length > 0) {
                m_withProcess ? Openers(events, length) : Opens(events, length);
                Look();  // a holder still there is named too
            }
        }
    }
    void Openers(const char* events, ssize_t length) {
        const auto* event = reinterpret_cast<const fanotify_event_metadata*>(events);
        for (int left = static_cast<int>(length); FAN_EVENT_OK(event, left);
             event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd >= 0) {
                close(event->fd);
            }
            if (event->pid != getpid() && event->pid != m_device) {
                Note("another process opened " + m_path + ": " + ProcessName(event->pid));
            }
        }
    }
    void Opens(const char* events, ssize_t length) {
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if ((event->mask & IN_OPEN) != 0) {
                std::lock_guard<std::mutex> hold(m_mutex);
                ++m_unnamedOpens;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    void Look() {
        for (const std::string& holder : OtherHolders(m_path, m_device)) {
            Note("another process held " + m_path + ": " + holder);
        }
    }
    void Note(const std::string& note) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_notes.find(note) == std::string::npos) {
            m_notes += (m_notes.empty() ? "" : "; ") + note;
        }
    }

    const std::string m_path;
    const pid_t m_device;
    int m_events = -1;           // the fanotify or inotify descriptor
    bool m_withProcess = false;  // fanotify: every open names its process
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    int m_unnamedOpens = 0;
    std::string m_notes;
};

struct Totals {
    long cycles = 0;
    long unplugs = 0;
    long records = 0;
    long long bytes = 0;
    long mismatches = 0;
    long disturbed = 0;  // cycles another process opened or held the line in: not checked
    long failures = 0;   // cycles that did not run: no line, no pass end, write failures
};

// A debugging switch: the cycle whose expected records get one byte changed (0: none).
long CorruptCycle() {
    const char* value = std::getenv("CORVINETTA_SOAK_CORRUPT_CYCLE");
    return value == nullptr ? 0 : std::atol(value);
}

class CSoak {
public:
    CSoak(std::string simulator, const std::string& workdir, unsigned seed)
        : m_simulator(std::move(simulator)),
          m_workdir(workdir),
          m_folder(workdir + "/exp-data"),
          m_sent(workdir + "/sent.bin"),
          m_seed(seed),
          m_random(seed),
          m_rig(m_folder) {
        std::filesystem::create_directories(m_folder);
    }

    void Cycle(Totals& totals) {
        std::vector<std::string> args = {m_simulator, "--wait-open",
                                         "--out",     m_sent,
                                         "--count",   std::to_string(Draw(1, 3000)),
                                         "--size",    std::to_string(Draw(5, 4096))};
        const bool unplug = Draw(0, 1) == 1;
        if (unplug) {
            args.insert(args.end(), {"--unplug-after", std::to_string(Draw(0, 2'000'000))});
        } else {
            args.insert(args.end(), {"--hold-ms", "5000"});  // the pass ends on the silence
        }
        ++totals.cycles;
        totals.unplugs += unplug ? 1 : 0;
        CChildProcess device(args);
        const std::string line = device.ReadLine(10000);
        if (line.empty()) {
            ++totals.failures;
            return;
        }
        CLineWatch watch(line, device.Pid());
        if (!m_rig.Connect(line)) {
            ++totals.failures;
            return;
        }
        watch.HoldExclusively(m_rig.Engine().Port().System().fd);
        const int restarts = m_rig.Restarts();
        if (!m_rig.WaitForRestart(restarts + 1, 60000)) {
            ++totals.failures;  // a pass that does not end: a hang
        }
        const int64_t read = m_rig.ByteTotal();
        const std::string intrusion = watch.Intrusion();  // while the capture still holds it
        m_rig.Disconnect();
        device.Wait(10000);
        totals.failures += static_cast<long>(m_rig.Failures().size() - m_reported);
        m_reported = m_rig.Failures().size();
        Check(totals, ReadBytes(m_sent).substr(0, static_cast<size_t>(read)), intrusion, args);
    }

    bool KeptAny() const { return m_kept; }

private:
    long Draw(long low, long high) {
        return std::uniform_int_distribution<long>(low, high)(m_random);
    }
    // The folder must hold exactly the records of what was read; then it is emptied, unless
    // it differed: then it is kept for a look.
    void Check(Totals& totals, const std::string& read, const std::string& intrusion,
               const std::vector<std::string>& args) {
        const RecordFolder seen = ReadRecordFolder(m_folder);
        std::vector<std::string> expected = ModelRecords(read);
        if (totals.cycles == CorruptCycle() && !expected.empty()) {
            std::string& record = expected[expected.size() / 2];
            record[record.size() / 2] ^= 0x20;
        }
        const std::string difference = Difference(expected, seen);
        if (!intrusion.empty()) {
            ++totals.disturbed;
            Report(totals,
                   "disturbed, set aside (no capture fault): " + intrusion +
                       (difference.empty() ? "" : "; the records differed: " + difference),
                   read, args, !difference.empty());
        } else if (!difference.empty()) {
            ++totals.mismatches;
            Report(totals, "MISMATCH: " + difference, read, args, true);
        }
        if (intrusion.empty()) {
            totals.records += static_cast<long>(seen.records.size());
            totals.bytes += static_cast<long long>(read.size());
        }
        for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            std::filesystem::remove_all(entry.path());
        }
    }
    // One line on standard output; with keep, the stream, the folder and the report go into
    // cycle-<n>/ of the work folder.
    void Report(const Totals& totals, const std::string& what, const std::string& read,
                const std::vector<std::string>& args, bool keep) {
        std::string text = "soak: cycle " + std::to_string(totals.cycles) + " (seed " +
                           std::to_string(m_seed) + ", " + std::to_string(read.size()) +
                           " bytes read): " + what;
        if (keep) {
            const std::string kept = m_workdir + "/cycle-" + std::to_string(totals.cycles);
            std::filesystem::create_directories(kept);
            std::filesystem::rename(m_sent, kept + "/stream.bin");
            std::filesystem::rename(m_folder, kept + "/exp-data");
            std::filesystem::create_directories(m_folder);
            std::string command;
            for (size_t at = 1; at < args.size(); ++at) {
                command += (at == 1 ? "" : " ") + args[at];
            }
            std::ofstream(kept + "/report.txt")
                << text << "\nsimulator arguments: " << command
                << "\nstream.bin is what the simulator sent; the capture read its first "
                << read.size() << " bytes; exp-data/ is what it stored.\n";
            text += "; kept in " + kept;
            m_kept = true;
        }
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }

    std::string m_simulator;
    std::string m_workdir;
    std::string m_folder;
    std::string m_sent;
    unsigned m_seed;
    std::mt19937 m_random;
    CCaptureRig m_rig;
    size_t m_reported = 0;
    bool m_kept = false;
};

void Progress(double minutes, const Totals& totals) {
    std::printf(
        "soak: %.0f min: %ld cycles, %ld records, %.1f MB, %ld mismatches, %ld disturbed, %ld "
        "failures\n",
        minutes, totals.cycles, totals.records, totals.bytes / 1e6, totals.mismatches,
        totals.disturbed, totals.failures);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string simulator;
    long seconds = 3600;
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    for (int at = 1; at + 1 < argc; at += 2) {
        const std::string name = argv[at];
        if (name == "--sim") {
            simulator = argv[at + 1];
        } else if (name == "--minutes" || name == "--seconds") {
            seconds = std::atol(argv[at + 1]) * (name == "--minutes" ? 60 : 1);
        } else if (name == "--seed") {
            seed = static_cast<unsigned>(std::atol(argv[at + 1]));
        }
    }
    if (simulator.empty()) {
        std::fprintf(stderr, "usage: capture-soak --sim PATH [--minutes N] [--seed N]\n");
        return 2;
    }
    char pattern[] = "/tmp/corvinetta-soak-XXXXXX";
    const std::string workdir = mkdtemp(pattern);
    std::printf("soak: seed %u, work folder %s\n", seed, workdir.c_str());
    Totals totals;
    Holdings first;
    Holdings peak;
    bool kept = false;
    const auto start = Clock::now();
    {
        CSoak soak(simulator, workdir, seed);
        auto nextLine = start + std::chrono::minutes(1);
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            soak.Cycle(totals);
            const Holdings now = Sample();
            if (totals.cycles == 3) {
                first = now;  // settled: libraries loaded, buffers grown once
            }
            peak.descriptors = std::max(peak.descriptors, now.descriptors);
            peak.threads = std::max(peak.threads, now.threads);
            peak.residentKiB = std::max(peak.residentKiB, now.residentKiB);
            if (Clock::now() >= nextLine) {
                Progress(std::chrono::duration<double>(Clock::now() - start).count() / 60, totals);
                nextLine += std::chrono::minutes(1);
            }
        }
        kept = soak.KeptAny();
    }
    if (kept) {
        std::filesystem::remove_all(workdir + "/exp-data");
        std::filesystem::remove(workdir + "/sent.bin");
    } else {
        std::filesystem::remove_all(workdir);
    }
    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    const bool flat = totals.cycles < 3 ||
                      (peak.descriptors <= first.descriptors && peak.threads <= first.threads &&
                       peak.residentKiB <= first.residentKiB + 2048);
    const bool passed =
        flat && totals.mismatches == 0 && totals.failures == 0 && totals.cycles > totals.disturbed;
    std::printf(
        "soak: %.1f min, seed %u, %ld cycles (%ld unplugged, %ld disturbed by another process), "
        "%ld records, %.1f MB checked byte for byte, %ld mismatches, %ld failures; descriptors "
        "%ld peak %ld, threads %ld peak %ld, resident %ld KiB peak %ld KiB (after cycle 3); %s%s\n",
        minutes, seed, totals.cycles, totals.unplugs, totals.disturbed, totals.records,
        totals.bytes / 1e6, totals.mismatches, totals.failures, first.descriptors, peak.descriptors,
        first.threads, peak.threads, first.residentKiB, peak.residentKiB, passed ? "PASS" : "FAIL",
        kept ? ("; kept: " + workdir).c_str() : "");
    return passed ? 0 : 1;
}
