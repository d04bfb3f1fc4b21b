// Preloaded into the command by a test: every termios record the command gives a terminal
// with tcsetattr is appended, as one line "cflag iflag" in octal, to the file that
// CORVINETTA_TEST_LINE_RECORDS names, then set as usual. A pseudo-terminal keeps neither the
// data bits nor the parity it is given, so the test reads here what the port asked for.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int tcsetattr(int fd, int when, const struct termios* record) {
    using SetCall = int (*)(int, int, const struct termios*);
    static const SetCall real = reinterpret_cast<SetCall>(dlsym(RTLD_NEXT, "tcsetattr"));
    const char* path = std::getenv("CORVINETTA_TEST_LINE_RECORDS");
    if (path != nullptr && record != nullptr) {
        char line[64];
        const int length =
            std::snprintf(line, sizeof line, "%o %o\n", static_cast<unsigned>(record->c_cflag),
                          static_cast<unsigned>(record->c_iflag));
        const int log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) {
            (void)!write(log, line, static_cast<size_t>(length));
            close(log);
        }
    }
    return real(fd, when, record);
}
