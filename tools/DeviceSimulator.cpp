// corvinetta-sim: a device that prints records over a serial line, played on a
// pseudo-terminal for the tests and the benchmarks.
//
// It opens a pseudo-terminal (raw), prints the slave's path on the first line of standard
// output and plays records to the master: the records of a file (cut after every empty line,
// CR LF CR LF) or generated ones (printable lines ending CR LF, each record ending with an
// empty line CR LF). --out receives exactly the bytes that were sent, so a test can compare
// byte for byte. Without --wait-open the simulator keeps a slave descriptor of its own, so
// bytes sent before the reader opens wait in the line for it.
//
// Exit status: 0 when everything was played, 1 on a system failure, 2 on a usage error.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kUsage[] =
    "usage: corvinetta-sim [options]\n"
    "  --file F            play the records of file F (cut after every CR LF CR LF)\n"
    "  --count N           generate N records (default 1)\n"
    "  --size BYTES        bytes of each generated record, its empty line included (min 5;\n"
    "                      default 64)\n"
    "  --pause-ms MS       pause between records (default 0)\n"
    "  --chunk BYTES       send in pieces of this size (default: a record at a time)\n"
    "  --chunk-pause-ms MS pause between pieces (default 0)\n"
    "  --rate BPS          pace the sending at this many bytes per second\n"
    "  --silence-ms MS     a silence after record K (--silence-after K, default 1) or after\n"
    "                      every K-th record (--silence-every K)\n"
    "  --unplug-after B    close the master once B bytes have been sent, and end\n"
    "  --wait-open         wait until the slave is opened before playing\n"
    "  --open-grace-ms MS  with --wait-open, wait this long more, for the reader to set its\n"
    "                      line up (default 0)\n"
    "  --hold-ms MS        keep the master open this long at the end (with --wait-open it\n"
    "                      ends early once the reader has closed the slave)\n"
    "  --out FILE          write exactly the bytes sent to FILE\n";

struct Options {
    std::string file;
    long count = 1;
    long size = 64;
    long pauseMs = 0;
    long chunk = 0;
    long chunkPauseMs = 0;
    long rate = 0;
    long silenceMs = 0;
    long silenceAfter = 1;
    long silenceEvery = 0;
    long unplugAfter = -1;
    bool waitOpen = false;
    long openGraceMs = 0;
    long holdMs = 0;
    std::string out;
};

void Sleep(long milliseconds) {
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

bool ParseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    struct NumberOption {
        const char* name;
        long* value;
    };
    const NumberOption numbers[] = {
        {"--count", &options.count},
        {"--size", &options.size},
        {"--pause-ms", &options.pauseMs},
        {"--chunk", &options.chunk},
        {"--chunk-pause-ms", &options.chunkPauseMs},
        {"--rate", &options.rate},
        {"--silence-ms", &options.silenceMs},
        {"--silence-after", &options.silenceAfter},
        {"--silence-every", &options.silenceEvery},
        {"--unplug-after", &options.unplugAfter},
        {"--hold-ms", &options.holdMs},
        {"--open-grace-ms", &options.openGraceMs},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--wait-open") {
            options.waitOpen = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "corvinetta-sim: %s needs a value\n", arg.c_str());
            return false;
        }
        const char* value = argv[++i];
        if (arg == "--file") {
            options.file = value;
        } else if (arg == "--out") {
            options.out = value;
        } else {
            const NumberOption* found =
                std::find_if(std::begin(numbers), std::end(numbers),
                             [&](const NumberOption& option) { return arg == option.name; });
            if (found == std::end(numbers) || !ParseNumber(value, *found->value)) {
                std::fprintf(stderr, "corvinetta-sim: bad option %s %s\n", arg.c_str(), value);
                return false;
            }
        }
    }
    if (options.file.empty() && options.size < 5) {
        std::fprintf(stderr, "corvinetta-sim: --size must be at least 5\n");
        return false;
    }
    return true;
}

// Printable lines of up to 64 bytes with their CR LF, then the empty line: exactly size
// bytes. The first line starts with the record's number so that records differ.
std::string GeneratedRecord(long number, long size) {
    const char filler[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
    const long kLine = 64;
    std::string record;
    char head[32];
    std::snprintf(head, sizeof head, "#%06ld ", number);
    std::string text = head;
    long left = size - 2;  // the empty line at the end
    while (left > 0) {
        // Every line holds at least one byte before its CR LF; never leave less than that.
        long line = left <= kLine ? left : (left - kLine < 3 ? left - 3 : kLine);
        for (long i = 0; i < line - 2; ++i) {
            char byte = static_cast<size_t>(i) < text.size()
                            ? text[static_cast<size_t>(i)]
                            : filler[(i + number) % (sizeof filler - 1)];
            record += byte;
        }
        record += "\r\n";
        text.clear();
        left -= line;
    }
    record += "\r\n";
    return record;
}

std::vector<std::string> RecordsOfFile(const std::string& path, bool& ok) {
    std::vector<std::string> records;
    FILE* file = std::fopen(path.c_str(), "rb");
    ok = file != nullptr;
    if (!ok) {
        std::fprintf(stderr, "corvinetta-sim: %s: %s\n", path.c_str(), std::strerror(errno));
        return records;
    }
    std::string bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, n);
    }
    std::fclose(file);
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n\r\n", start)) != std::string::npos;) {
        records.push_back(bytes.substr(start, end + 4 - start));
        start = end + 4;
    }
    if (start < bytes.size()) {
        records.push_back(bytes.substr(start));
    }
    return records;
}

bool WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Sends bytes to the master in pieces, paced, counting towards the unplug point.
class CPlayer {
public:
    CPlayer(const Options& options, int master, int out)
        : m_options(options), m_master(master), m_out(out) {}

    // False once the line has been unplugged or a write failed; Unplugged() tells which.
    bool Send(const std::string& bytes) {
        size_t piece = m_options.chunk > 0 ? static_cast<size_t>(m_options.chunk) : bytes.size();
        if (m_options.rate > 0 && m_options.chunk <= 0) {
            piece = static_cast<size_t>(std::max(1L, m_options.rate / 100));  // steps of 10 ms
        }
        for (size_t at = 0; at < bytes.size(); at += piece) {
            size_t count = std::min(piece, bytes.size() - at);
            if (m_options.unplugAfter >= 0) {
                count = std::min(count, static_cast<size_t>(m_options.unplugAfter - m_sent));
            }
            if (count > 0 && !SendPiece(bytes.data() + at, count)) {
                return false;
            }
            if (m_options.unplugAfter >= 0 && m_sent >= m_options.unplugAfter) {
                Unplug();
                return false;
            }
            if (at + piece < bytes.size()) {
                Sleep(m_options.chunkPauseMs);
            }
        }
        return true;
    }
    bool Unplugged() const { return m_master < 0; }

private:
    bool SendPiece(const char* bytes, size_t count) {
        if (m_options.rate > 0) {
            auto due = m_start + std::chrono::microseconds(m_sent * 1000000 / m_options.rate);
            std::this_thread::sleep_until(due);
        }
        if (!WriteAll(m_master, bytes, count)) {
            std::perror("corvinetta-sim: write to the line");
            return false;
        }
        m_sent += static_cast<long>(count);
        if (m_out >= 0 && !WriteAll(m_out, bytes, count)) {
            std::perror("corvinetta-sim: write to --out");
            return false;
        }
        return true;
    }
    void Unplug() {
        close(m_master);
        m_master = -1;
    }

    const Options& m_options;
    int m_master;
    int m_out;
    long m_sent = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// While no slave is open, the master reports a hang-up.
bool SlaveIsOpen(int master) {
    pollfd watch{master, 0, 0};
    return poll(&watch, 1, 0) == 0 || (watch.revents & POLLHUP) == 0;
}

void WaitForReader(int master) {
    while (!SlaveIsOpen(master)) {
        Sleep(5);
    }
}

void Hold(int master, long milliseconds, bool endWhenClosed) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (endWhenClosed && !SlaveIsOpen(master)) {
            return;
        }
        Sleep(5);
    }
}

bool IsSilenceAfter(const Options& options, long played) {
    if (options.silenceMs <= 0) {
        return false;
    }
    if (options.silenceEvery > 0) {
        return played % options.silenceEvery == 0;
    }
    return played == options.silenceAfter;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<std::string> records;
    if (!options.file.empty()) {
        bool ok = false;
        records = RecordsOfFile(options.file, ok);
        if (!ok) {
            return 1;
        }
    } else {
        for (long i = 1; i <= options.count; ++i) {
            records.push_back(GeneratedRecord(i, options.size));
        }
    }
    int out = -1;
    if (!options.out.empty()) {
        out = open(options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) {
            std::perror("corvinetta-sim: --out");
            return 1;
        }
    }

    int master = -1;
    int slave = -1;
    char path[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, path, &raw, nullptr) != 0) {
        std::perror("corvinetta-sim: openpty");
        return 1;
    }
    std::printf("%s\n", path);
    std::fflush(stdout);
    if (options.waitOpen) {
        close(slave);
        slave = -1;
        WaitForReader(master);
        Sleep(options.openGraceMs);
    }

    CPlayer player(options, master, out);
    bool played = true;
    for (size_t i = 0; i < records.size() && played; ++i) {
        played = player.Send(records[i]);
        if (played && IsSilenceAfter(options, static_cast<long>(i + 1))) {
            Sleep(options.silenceMs);
        }
        if (played && i + 1 < records.size()) {
            Sleep(options.pauseMs);
        }
    }
    if (out >= 0) {
        close(out);
    }
    if (player.Unplugged()) {
        return 0;
    }
    if (played) {
        Hold(master, options.holdMs, slave < 0);
    }
    close(master);
    if (slave >= 0) {
        close(slave);
    }
    return played ? 0 : 1;
}
