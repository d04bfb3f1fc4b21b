/*
 * Puts fdatasync and syncfs behind the shared gate: a flush told to fail returns -1 with EIO
 * without reaching the system, the others go on to the real call.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FlushFaults.h"
#include "system/FileCallsPosix.h"

namespace {

int Flush(int (*call)(int), int fd) {
    if (FlushFaultBegins()) {
        errno = EIO;
        return -1;
    }
    return call(fd);
}

int FaultyFdatasync(int fd) {
    return Flush(::fdatasync, fd);
}

int FaultySyncfs(int fd) {
    return Flush(::syncfs, fd);
}

}  // namespace

struct CFlushFaults::SSeam {
    CFileCallsOverride calls;
};

// Defined here, where SSeam is complete; code that sees just the header could not delete it.
void CFlushFaults::SSeamDeleter::operator()(SSeam* seam) const {
    delete seam;
}

std::unique_ptr<CFlushFaults::SSeam, CFlushFaults::SSeamDeleter> CFlushFaults::MakeSeam() {
    std::unique_ptr<SSeam, SSeamDeleter> seam(new SSeam);
    seam->calls.Calls().fdatasync = FaultyFdatasync;
    seam->calls.Calls().syncfs = FaultySyncfs;
    return seam;
}

std::string CFlushFaults::ErrorText() {
    return std::strerror(EIO);
}
