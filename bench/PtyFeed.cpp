// pty-feed: the device side of a measurement. It makes a pseudo-terminal, prints the slave's
// path, waits for "go" on standard input, then writes generated records into the master, as
// fast as the terminal takes them or paced at a line rate, and reports when the reader has
// taken every byte. With --latency-dir it also watches the record folder (inotify) and
// reports how long each write took to reach its record file.
//
// Unlike the device simulator it keeps a clock on every write and waits for the terminal's
// input queue to empty before it reports, so that the figures are a reader's, not a writer's.
// It closes the master (the reader sees the line vanish) when standard input closes.
//
//   pty-feed [--records N --size BYTES | --stream BYTES] [--rate BITS_PER_S] [--out FILE]
//            [--latency-dir DIR] [--seed N] [--tick-us N]
//
// Paced, it wakes at most every --tick-us microseconds (100 by default) and writes what is
// due: 1000 gives a line in the 1 ms frames of a USB adapter or a UART's FIFO.
//
// Result, one line: bytes=... records=... write_s=... drain_s=... start_real_ns=...
// [lat_p50_us=... lat_p99_us=... lat_max_us=... lat_samples=... name_p50_us=... name_p99_us=...
// name_max_us=... name_samples=... first_made_mono_ns=... first_named_mono_ns=...]; lat is a
// write to its bytes in a file, name a record's empty line to its OP- name; the last two are
// when the first file and the first OP- name appeared (CLOCK_MONOTONIC).

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

int64_t RealNowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void SleepUntilNs(int64_t deadline) {
    timespec at{static_cast<time_t>(deadline / 1000000000),
                static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

struct Options {
    uint64_t records = 0;
    uint64_t size = 0;    // stored bytes of one record, its last CR LF included
    uint64_t stream = 0;  // bytes of a stream with no empty line, instead of records
    uint64_t rate = 0;    // bits per second, 10 bits a byte; 0: as fast as it goes
    uint64_t seed = 1;
    uint64_t tickUs = 100;  // the shortest sleep of a paced feed
    std::string out;
    std::string latencyDir;
};

// Where one record lies in the stream: its stored bytes, then the empty line's CR LF.
struct RecordSpan {
    uint64_t start;
    uint64_t stored;
};

// Printable text in lines of at most 64 bytes with CR LF; distinct from record to record so
// that a swapped or repeated record shows.
class CTrafficGenerator {
public:
    explicit CTrafficGenerator(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}

    void AppendRecord(std::string& stream, uint64_t size, std::vector<RecordSpan>& spans) {
        spans.push_back({stream.size(), size});
        AppendLines(stream, size);
        stream += "\r\n";
    }
    // Lines that fill exactly size bytes, each ending with CR LF where room allows.
    void AppendLines(std::string& stream, uint64_t size) {
        while (size > 0) {
            const uint64_t line = std::min<uint64_t>(size, 64);
            for (uint64_t at = 0; at + 2 < line; ++at) {
                stream += static_cast<char>(' ' + Next() % 95);
            }
            if (line >= 2) {
                stream += "\r\n";
            } else {
                stream += static_cast<char>(' ' + Next() % 95);
            }
            size -= line;
        }
    }

private:
    uint64_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    uint64_t m_state;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int at = 1; at + 1 < argc; at += 2) {
        const std::string name = argv[at];
        const char* value = argv[at + 1];
        if (name == "--out") {
            options.out = value;
        } else if (name == "--latency-dir") {
            options.latencyDir = value;
        } else {
            uint64_t* slots[] = {&options.records, &options.size, &options.stream, &options.rate,
                                 &options.seed, &options.tickUs};
            const char* names[] = {"--records", "--size", "--stream", "--rate", "--seed",
                                   "--tick-us"};
            auto found = std::find_if(std::begin(names), std::end(names),
                                      [&](const char* n) { return name == n; });
            if (found == std::end(names)) {
                return false;
            }
            *slots[found - std::begin(names)] = std::strtoull(value, nullptr, 10);
        }
    }
    return argc % 2 == 1;
}

// The time each write was offered to the terminal, by the stream offset it ended at.
struct WriteMark {
    uint64_t end;
    int64_t ns;
};

// Watches the record folder. The k-th record file to appear belongs to the k-th record; each
// change of its size tells which stream bytes have reached the disk and when.
class CLatencyWatch {
public:
    CLatencyWatch(const std::string& folder, const std::vector<RecordSpan>& spans)
        : m_folder(folder), m_spans(spans), m_steps(spans.size()) {}

    bool Start() {
        m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_inotify < 0 || inotify_add_watch(m_inotify, m_folder.c_str(),
                                               IN_CREATE | IN_MODIFY | IN_MOVED_TO) < 0) {
            return false;
        }
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_inotify);
    }
    // For each record, the sizes its file was seen to reach and when, growing in both.
    struct Step {
        uint64_t stored;
        int64_t ns;
    };
    const std::vector<std::vector<Step>>& Steps() const { return m_steps; }
    // When each OP- name appeared, in order: the k-th belongs to the k-th record.
    const std::vector<int64_t>& Named() const { return m_named; }
    // When the first file of any name appeared in the folder; 0 if none did.
    int64_t FirstMade() const { return m_firstMade; }

private:
    void Run() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd watch{m_inotify, POLLIN, 0};
        while (!m_stop) {
            if (poll(&watch, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = read(m_inotify, buffer, sizeof buffer);
            const int64_t now = NowNs();
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                OnEvent(*event, now);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    void OnEvent(const inotify_event& event, int64_t now) {
        if (event.len == 0) {
            return;
        }
        const std::string name = event.name;
        if ((event.mask & IN_CREATE) && m_firstMade == 0) {
            m_firstMade = now;
        }
        if (name.rfind("OP-", 0) == 0) {
            m_named.push_back(now);
        }
        if (event.mask & IN_MOVED_TO) {
            return;
        }
        if ((event.mask & IN_CREATE) && m_records.size() < m_spans.size()) {
            m_records.emplace(name, m_records.size());
        }
        const auto found = m_records.find(name);
        if (found == m_records.end()) {
            return;
        }
        const size_t record = found->second;
        struct stat info {};
        // A file that has been renamed already was closed whole.
        const uint64_t stored = stat((m_folder + "/" + name).c_str(), &info) == 0
                                    ? static_cast<uint64_t>(info.st_size)
                                    : m_spans[record].stored;
        std::vector<Step>& steps = m_steps[record];
        if (steps.empty() || stored > steps.back().stored) {
            steps.push_back({stored, now});
        }
    }

    std::string m_folder;
    const std::vector<RecordSpan>& m_spans;
    std::unordered_map<std::string, size_t> m_records;  // file name: record index
    std::vector<std::vector<Step>> m_steps;
    std::vector<int64_t> m_named;
    int64_t m_firstMade = 0;
    int m_inotify = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// For every write, the time until the last of its stored bytes was on disk. Writes that hold
// only the empty line's CR LF have nothing to wait for and are left out.
std::vector<int64_t> WriteLatencies(const std::vector<WriteMark>& marks,
                                    const std::vector<RecordSpan>& spans,
                                    const std::vector<std::vector<CLatencyWatch::Step>>& steps) {
    std::vector<int64_t> latencies;
    uint64_t begin = 0;
    for (const WriteMark& mark : marks) {
        // The last stored byte of [begin, mark.end): find its record.
        auto record =
            std::upper_bound(spans.begin(), spans.end(), mark.end - 1,
                             [](uint64_t at, const RecordSpan& s) { return at < s.start; });
        if (record != spans.begin()) {
            --record;
            const uint64_t last = std::min(mark.end - 1, record->start + record->stored - 1);
            const size_t index = static_cast<size_t>(record - spans.begin());
            if (last >= begin && last >= record->start) {
                const uint64_t need = last - record->start + 1;
                const auto& seen = steps[index];
                auto step = std::lower_bound(
                    seen.begin(), seen.end(), need,
                    [](const CLatencyWatch::Step& s, uint64_t n) { return s.stored < n; });
                if (step != seen.end()) {
                    latencies.push_back(step->ns - mark.ns);
                }
            }
        }
        begin = mark.end;
    }
    return latencies;
}

// For every record, the time from the write that brought its empty line to its OP- name.
std::vector<int64_t> NamingDelays(const std::vector<WriteMark>& marks,
                                  const std::vector<RecordSpan>& spans,
                                  const std::vector<int64_t>& named) {
    std::vector<int64_t> delays;
    auto mark = marks.begin();
    for (size_t record = 0; record < spans.size() && record < named.size(); ++record) {
        const uint64_t end = spans[record].start + spans[record].stored + 2;
        while (mark != marks.end() && mark->end < end) {
            ++mark;
        }
        if (mark == marks.end()) {
            break;
        }
        delays.push_back(named[record] - mark->ns);
    }
    return delays;
}

int64_t Percentile(std::vector<int64_t>& values, double fraction) {
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

void PrintPercentiles(const char* what, std::vector<int64_t>& values) {
    if (values.empty()) {
        return;
    }
    std::printf(" %s_p50_us=%.1f %s_p99_us=%.1f %s_max_us=%.1f %s_samples=%zu", what,
                Percentile(values, 0.50) / 1e3, what, Percentile(values, 0.99) / 1e3, what,
                *std::max_element(values.begin(), values.end()) / 1e3, what, values.size());
}

// Writes the stream, all at once or paced; returns the time of every write.
std::vector<WriteMark> Feed(int master, const std::string& stream, uint64_t rate,
                            uint64_t tickUs) {
    std::vector<WriteMark> marks;
    const int64_t start = NowNs();
    const double nsPerByte = rate ? 1e10 / static_cast<double>(rate) : 0;
    uint64_t sent = 0;
    while (sent < stream.size()) {
        uint64_t upTo = stream.size();
        if (rate) {
            const int64_t now = NowNs();
            upTo = std::min<uint64_t>(upTo, static_cast<uint64_t>((now - start) / nsPerByte) + 1);
            if (upTo <= sent) {
                // Wake for the next byte, but not more often than every tick.
                const int64_t next = start + static_cast<int64_t>(nsPerByte * (sent + 1));
                SleepUntilNs(std::max(next, now + static_cast<int64_t>(tickUs) * 1000));
                continue;
            }
        }
        // The bytes are the device's from the moment they are offered: a write that blocks on
        // a full terminal (a reader behind the line) counts the wait into their latency.
        const int64_t offered = NowNs();
        const ssize_t wrote = write(master, stream.data() + sent, upTo - sent);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            std::perror("pty-feed: write");
            break;
        }
        sent += static_cast<uint64_t>(wrote);
        if (rate) {
            marks.push_back({sent, offered});
        }
    }
    return marks;
}

// The reader has taken everything once the slave's input queue stays empty for a while; the
// result is when it was first seen empty. The while is long: bytes beyond a full queue wait in
// the terminal's own buffer until a kernel worker moves them on, which on a loaded machine can
// take milliseconds after the reader emptied the queue, and closing the master then would
// discard them.
int64_t WaitForDrain(int slave) {
    int64_t firstEmpty = 0;
    while (firstEmpty == 0 || NowNs() - firstEmpty < 100000000) {
        int queued = 0;
        ioctl(slave, FIONREAD, &queued);
        if (queued != 0) {
            firstEmpty = 0;
        } else if (firstEmpty == 0) {
            firstEmpty = NowNs();
        }
        usleep(200);
    }
    return firstEmpty;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: pty-feed [--records N --size BYTES | --stream BYTES] "
                     "[--rate BPS] [--out FILE] [--latency-dir DIR] [--seed N] [--tick-us N]\n");
        return 2;
    }
    CTrafficGenerator generator(options.seed);
    std::string stream;
    std::vector<RecordSpan> spans;
    stream.reserve(options.records * (options.size + 2) + options.stream);
    for (uint64_t at = 0; at < options.records; ++at) {
        generator.AppendRecord(stream, options.size, spans);
    }
    generator.AppendLines(stream, options.stream);
    if (!options.out.empty() && !WriteFile(options.out, stream)) {
        std::perror("pty-feed: --out");
        return 1;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pty-feed: pseudo-terminal");
        return 1;
    }
    const std::string slavePath = ptsname(master);
    // Held for the input-queue check; raw, so that nothing is changed on the way.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);

    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) {
        return 1;
    }
    CLatencyWatch watch(options.latencyDir, spans);
    if (!options.latencyDir.empty() && !watch.Start()) {
        std::perror("pty-feed: inotify");
        return 1;
    }
    const int64_t start = NowNs();
    const int64_t startReal = RealNowNs();
    const std::vector<WriteMark> marks = Feed(master, stream, options.rate, options.tickUs);
    const int64_t written = NowNs();
    const int64_t drained = WaitForDrain(slave);
    // The calendar start lets the harness time a reader by its files' change times.
    std::printf("bytes=%zu records=%zu write_s=%.6f drain_s=%.6f start_real_ns=%lld", stream.size(),
                spans.size(), (written - start) / 1e9, (drained - start) / 1e9,
                static_cast<long long>(startReal));
    if (!options.latencyDir.empty()) {
        usleep(500000);  // the last record reaches the disk and takes its name
        watch.Stop();
        std::vector<int64_t> latencies = WriteLatencies(marks, spans, watch.Steps());
        PrintPercentiles("lat", latencies);
        std::vector<int64_t> naming = NamingDelays(marks, spans, watch.Named());
        PrintPercentiles("name", naming);
        // On the monotonic clock, for a reader that reports when it opened the port.
        std::printf(" first_made_mono_ns=%lld first_named_mono_ns=%lld",
                    static_cast<long long>(watch.FirstMade()),
                    static_cast<long long>(watch.Named().empty() ? 0 : watch.Named()[0]));
    }
    std::printf("\n");
    std::fflush(stdout);
    // The line stays until the harness lets go.
    while (std::fgets(line, sizeof line, stdin)) {
    }
    close(master);
    close(slave);
    return 0;
}
