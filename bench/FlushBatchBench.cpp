// flush-batch-bench: what flushing a batch of closed record files costs on this machine's
// disk, by the ways the record writer's flusher could do it: one syncfs of the file system,
// fdatasync of each file in turn, or fdatasync of the files spread over several threads at
// once. Batches of 1, 8 and 64 files of 1 KiB (a record each), on a quiet file system and
// while another writer keeps dirtying it (a program writing a big file without flushing, as
// other programs of a busy machine do: at about 100 MB/s, and as fast as it can). Prints one
// line per case: median and p90 in ms.
//
//   flush-batch-bench [FOLDER] [ROUNDS]   (FOLDER on the file system of the record folder)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Way { Syncfs, EachInTurn, FourAtOnce, EightAtOnce };

const char* Name(Way way) {
    switch (way) {
        case Way::Syncfs:
            return "syncfs";
        case Way::EachInTurn:
            return "fdatasync each in turn";
        case Way::FourAtOnce:
            return "fdatasync on 4 threads";
        case Way::EightAtOnce:
            return "fdatasync on 8 threads";
    }
    return "";
}

void FlushSpread(const std::vector<int>& files, size_t threads) {
    std::vector<std::thread> flushers;
    for (size_t t = 0; t < threads && t < files.size(); ++t) {
        flushers.emplace_back([&, t] {
            for (size_t at = t; at < files.size(); at += threads) {
                fdatasync(files[at]);
            }
        });
    }
    for (std::thread& flusher : flushers) {
        flusher.join();
    }
}

void Flush(Way way, const std::vector<int>& files) {
    switch (way) {
        case Way::Syncfs:
            syncfs(files[0]);
            break;
        case Way::EachInTurn:
            for (int fd : files) {
                fdatasync(fd);
            }
            break;
        case Way::FourAtOnce:
            FlushSpread(files, 4);
            break;
        case Way::EightAtOnce:
            FlushSpread(files, 8);
            break;
    }
}

// Milliseconds of one flush of a fresh batch of count records.
double OneBatch(const std::string& folder, Way way, size_t count) {
    static const std::string record(1024, 'r');
    std::vector<int> files;
    for (size_t i = 0; i < count; ++i) {
        const int fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        if (fd < 0 ||
            write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
            std::perror("record");
            std::exit(1);
        }
        files.push_back(fd);
    }
    const Clock::time_point start = Clock::now();
    Flush(way, files);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (int fd : files) {
        close(fd);
    }
    return ms;
}

// Another program's writes: a big file rewritten over and over, never flushed by it.
class CDirtier {
public:
    // pauseMs after every MiB: 10 gives about 100 MB/s, 0 as fast as the disk takes it.
    CDirtier(const std::string& folder, int pauseMs)
        : m_fd(open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600)),
          m_pauseMs(pauseMs),
          m_thread([this] { Run(); }) {}
    ~CDirtier() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }

private:
    void Run() {
        const std::string chunk(1 << 20, 'd');
        off_t at = 0;
        while (!m_stop) {
            if (pwrite(m_fd, chunk.data(), chunk.size(), at) < 0) {
                return;
            }
            at = (at + static_cast<off_t>(chunk.size())) % (256 << 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
        }
    }

    int m_fd;
    int m_pauseMs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void Measure(const std::string& folder, int rounds, const char* condition) {
    for (size_t count : {1u, 8u, 16u, 32u, 64u, 128u}) {
        for (Way way : {Way::Syncfs, Way::EachInTurn, Way::FourAtOnce, Way::EightAtOnce}) {
            std::vector<double> ms;
            for (int round = 0; round < rounds; ++round) {
                ms.push_back(OneBatch(folder, way, count));
            }
            std::sort(ms.begin(), ms.end());
            std::printf("%-16s k=%-3zu %-24s median %7.2f ms  p90 %7.2f ms\n", condition, count,
                        Name(way), ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
    Measure(folder, rounds, "quiet");
    const struct {
        const char* name;
        int pauseMs;
    } others[] = {{"100 MB/s beside", 10}, {"a full-speed one", 0}};
    for (const auto& other : others) {
        CDirtier writer(folder, other.pauseMs);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Measure(folder, rounds, other.name);
    }
    return 0;
}
