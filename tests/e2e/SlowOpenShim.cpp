// Preloaded into the program by a test: an open of the path that ends in
// CORVINETTA_TEST_SLOW_OPEN stands still for good, as on a network share that no longer
// answers. It first makes that path with ".opening" added, so the test knows the program
// has got there.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using OpenCall = int (*)(const char*, int, ...);

int OpenOrStandStill(const char* name, const char* path, int flags, mode_t mode) {
    static const OpenCall real = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, name));
    const char* slow = std::getenv("CORVINETTA_TEST_SLOW_OPEN");
    const size_t length = path != nullptr ? std::strlen(path) : 0;
    const size_t slowLength = slow != nullptr ? std::strlen(slow) : 0;
    if (slowLength != 0 && length >= slowLength &&
        std::strcmp(path + length - slowLength, slow) == 0) {
        const std::string marker = std::string(path) + ".opening";
        close(real(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        for (;;) {
            pause();
        }
    }
    return real(path, flags, mode);
}

mode_t ModeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenOrStandStill("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenOrStandStill("open64", path, flags, mode);
}
