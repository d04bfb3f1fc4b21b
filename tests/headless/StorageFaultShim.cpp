// Preloaded into the command by a test: storage calls fail while a file the test names exists,
// as on a disk in trouble that comes back.
//   CORVINETTA_TEST_FAIL_FLUSHES  fdatasync and syncfs fail with EIO
//   CORVINETTA_TEST_FAIL_NAMES    a rename to a record's name (OP-...) fails with ENOSPC, as in
//                                 a full folder that has no room for one more entry
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool Failing(const char* variable) {
    const char* path = std::getenv(variable);
    return path != nullptr && access(path, F_OK) == 0;
}

template <class Call>
Call Real(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

bool IsRecordName(const char* path) {
    const char* slash = strrchr(path, '/');
    return strncmp(slash != nullptr ? slash + 1 : path, "OP-", 3) == 0;
}

}  // namespace

extern "C" int fdatasync(int fd) {
    static const auto real = Real<int (*)(int)>("fdatasync");
    if (Failing("CORVINETTA_TEST_FAIL_FLUSHES")) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int syncfs(int fd) {
    static const auto real = Real<int (*)(int)>("syncfs");
    if (Failing("CORVINETTA_TEST_FAIL_FLUSHES")) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags) {
    static const auto real =
        Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (IsRecordName(to) && Failing("CORVINETTA_TEST_FAIL_NAMES")) {
        errno = ENOSPC;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}
