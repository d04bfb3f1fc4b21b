// Preloaded into the command by a test: the data flushes (fdatasync, syncfs) wait while the
// file CORVINETTA_TEST_FLUSH_GATE is missing, as on a disk that takes long over them. The
// first flush that waits makes that path with ".waiting" added, so the test knows the flusher
// has got there.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void WaitAtTheGate() {
    const char* gate = std::getenv("CORVINETTA_TEST_FLUSH_GATE");
    if (gate == nullptr || access(gate, F_OK) == 0) {
        return;
    }
    const std::string marker = std::string(gate) + ".waiting";
    close(open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    while (access(gate, F_OK) != 0) {
        usleep(1000);
    }
}

template <class Call>
Call Real(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fdatasync(int fd) {
    static const auto real = Real<int (*)(int)>("fdatasync");
    WaitAtTheGate();
    return real(fd);
}

extern "C" int syncfs(int fd) {
    static const auto real = Real<int (*)(int)>("syncfs");
    WaitAtTheGate();
    return real(fd);
}
