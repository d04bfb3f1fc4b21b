// capture-bench: the capture of one port into exp-data in the working directory, as the
// program runs it, for the benchmark harness. It captures until the line goes away (the pass
// ends on the failed read) and prints the byte total, when the port was open on the monotonic
// clock (for the time to the first named record) and the peak resident memory (VmHWM):
//   bytes=... opened_mono_ns=... max_rss_kib=...
// With --idle-seconds it stays connected that long instead and prints what the silent capture
// cost:
//   seconds=... cpu_s=... voluntary_switches=... max_rss_kib=...
//
//   capture-bench PORT [--speed BPS] [--idle-seconds N]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "bench/CaptureRig.h"

namespace {

double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Peak resident memory of this program image, from /proc: ru_maxrss would also count the
// image that ran before exec (the harness's forked copy).
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

rusage Usage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // every thread of the process
    return usage;
}

void ReportIdle(CCaptureRig& rig, int seconds) {
    const rusage before = Usage();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const rusage after = Usage();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("seconds=%.3f cpu_s=%.6f voluntary_switches=%ld max_rss_kib=%ld bytes=%lld\n",
                spent.count(), CpuSeconds(after) - CpuSeconds(before),
                after.ru_nvcsw - before.ru_nvcsw, PeakResidentKiB(),
                static_cast<long long>(rig.ByteTotal()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: capture-bench PORT [--speed BPS] [--idle-seconds N]\n");
        return 2;
    }
    int speed = 57600;
    int idleSeconds = 0;
    for (int at = 2; at + 1 < argc; at += 2) {
        const std::string name = argv[at];
        (name == "--speed" ? speed : idleSeconds) = std::atoi(argv[at + 1]);
    }
    CCaptureRig rig;
    if (!rig.Open(argv[1], speed)) {
        return 1;
    }
    timespec opened{};
    clock_gettime(CLOCK_MONOTONIC, &opened);
    if (!rig.Start()) {
        return 1;
    }
    if (idleSeconds > 0) {
        ReportIdle(rig, idleSeconds);
    } else {
        while (!rig.WaitForRestart(1, 1000)) {
        }
        std::printf("bytes=%lld opened_mono_ns=%lld max_rss_kib=%ld\n",
                    static_cast<long long>(rig.ByteTotal()),
                    static_cast<long long>(opened.tv_sec) * 1000000000 + opened.tv_nsec,
                    PeakResidentKiB());
    }
    std::fflush(stdout);
    for (const std::string& failure : rig.Failures()) {
        std::fprintf(stderr, "capture-bench: %s\n", failure.c_str());
    }
    rig.Disconnect();
    return rig.Failures().empty() ? 0 : 1;
}
