// capture-soak: the capture left running, as an operator leaves the program. Cycle after
// cycle the device simulator plays records of random size and number as fast as the
// pseudo-terminal takes them, and in about half the cycles the device is unplugged at a
// random byte. Each cycle one capture pass (the same rig, reconnected each time, as the
// window reconnects) stores the records; every record file is compared byte for byte with
// what the simulator sent and the capture read, then taken away as a picker would.
// Descriptors, threads and resident memory are sampled after every cycle and must stay flat.
//
//   capture-soak --sim PATH [--minutes N] [--seconds N] [--seed N]
//
// Prints one summary line; exit status 0 when every record matched and nothing grew.

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "bench/CaptureRig.h"
#include "bench/ChildProcess.h"
#include "bench/RecordModel.h"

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

struct Totals {
    long cycles = 0;
    long unplugs = 0;
    long records = 0;
    long long bytes = 0;
    long mismatches = 0;
    long failures = 0;  // cycles that did not run: no line, no pass end, write failures
};

class CSoak {
public:
    CSoak(std::string simulator, const std::string& workdir, unsigned seed)
        : m_simulator(std::move(simulator)),
          m_folder(workdir + "/exp-data"),
          m_sent(workdir + "/sent.bin"),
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
        if (line.empty() || !m_rig.Connect(line)) {
            ++totals.failures;
            return;
        }
        const int restarts = m_rig.Restarts();
        if (!m_rig.WaitForRestart(restarts + 1, 60000)) {
            ++totals.failures;  // a pass that does not end: a hang
        }
        const int64_t read = m_rig.ByteTotal();
        m_rig.Disconnect();
        device.Wait(10000);
        totals.failures += static_cast<long>(m_rig.Failures().size() - m_reported);
        m_reported = m_rig.Failures().size();
        Check(ReadBytes(m_sent).substr(0, static_cast<size_t>(read)), totals);
    }

private:
    long Draw(long low, long high) {
        return std::uniform_int_distribution<long>(low, high)(m_random);
    }
    // The folder must hold exactly the records of what was read; then it is emptied.
    void Check(const std::string& read, Totals& totals) {
        const RecordFolder seen = ReadRecordFolder(m_folder);
        const std::vector<std::string> expected = ModelRecords(read);
        const std::vector<std::string> stored = seen.Contents();
        if (stored != expected || !seen.others.empty()) {
            ++totals.mismatches;
        }
        totals.records += static_cast<long>(stored.size());
        totals.bytes += static_cast<long long>(read.size());
        for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            std::filesystem::remove(entry.path());
        }
    }

    std::string m_simulator;
    std::string m_folder;
    std::string m_sent;
    std::mt19937 m_random;
    CCaptureRig m_rig;
    size_t m_reported = 0;
};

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
    Totals totals;
    Holdings first;
    Holdings peak;
    const auto start = Clock::now();
    {
        CSoak soak(simulator, workdir, seed);
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            soak.Cycle(totals);
            const Holdings now = Sample();
            if (totals.cycles == 3) {
                first = now;  // settled: libraries loaded, buffers grown once
            }
            peak.descriptors = std::max(peak.descriptors, now.descriptors);
            peak.threads = std::max(peak.threads, now.threads);
            peak.residentKiB = std::max(peak.residentKiB, now.residentKiB);
        }
    }
    std::filesystem::remove_all(workdir);
    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    const bool flat = totals.cycles < 3 ||
                      (peak.descriptors <= first.descriptors && peak.threads <= first.threads &&
                       peak.residentKiB <= first.residentKiB + 2048);
    const bool passed = flat && totals.mismatches == 0 && totals.failures == 0 && totals.cycles > 0;
    std::printf(
        "soak: %.1f min, seed %u, %ld cycles (%ld unplugged), %ld records, %.1f MB checked byte "
        "for byte, %ld mismatches, %ld failures; descriptors %ld peak %ld, threads %ld peak %ld, "
        "resident %ld KiB peak %ld KiB (after cycle 3); %s\n",
        minutes, seed, totals.cycles, totals.unplugs, totals.records, totals.bytes / 1e6,
        totals.mismatches, totals.failures, first.descriptors, peak.descriptors, first.threads,
        peak.threads, first.residentKiB, peak.residentKiB, passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}
