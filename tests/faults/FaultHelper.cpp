// fault-helper: a second process for the fault tests, built from the capture library.
//   fault-helper hold PORT            opens the port as the program does and keeps it
//   fault-helper capture PORT FOLDER  captures the port into FOLDER, as the program does
// It prints "ready" once the port is open (or "failed") and then waits to be killed.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/CaptureRig.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode != "hold" && !(mode == "capture" && argc > 3)) {
        std::fprintf(stderr, "usage: fault-helper hold PORT | capture PORT FOLDER\n");
        return 2;
    }
    CCaptureRig rig(mode == "capture" ? argv[3] : "exp-data");
    const int ready = mode == "hold" ? rig.Open(argv[2]) : rig.Connect(argv[2]);
    std::printf("%s\n", ready ? "ready" : "failed");
    std::fflush(stdout);
    while (ready) {
        pause();
    }
    return 1;
}
