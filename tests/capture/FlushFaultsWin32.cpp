/*
 * Puts FlushFileBuffers behind the shared gate: a flush told to fail returns FALSE with
 * ERROR_WRITE_FAULT and leaves the file unflushed, the others reach the real call.
 */
#include <windows.h>

#include "FlushFaults.h"
#include "system/FileCallsWin32.h"
#include "system/SystemError.h"

namespace {

BOOL WINAPI FaultyFlushFileBuffers(HANDLE file) {
    if (FlushFaultBegins()) {
        // The last call before the return, so that nothing overwrites the thread's error code.
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return ::FlushFileBuffers(file);
}

}  // namespace

struct CFlushFaults::SSeam {
    CFileCallsOverride calls;
};

void CFlushFaults::SSeamDeleter::operator()(SSeam* seam) const {
    delete seam;
}

std::unique_ptr<CFlushFaults::SSeam, CFlushFaults::SSeamDeleter> CFlushFaults::MakeSeam() {
    std::unique_ptr<SSeam, SSeamDeleter> seam(new SSeam);
    seam->calls.Calls().flushFileBuffers = FaultyFlushFileBuffers;
    return seam;
}

std::string CFlushFaults::ErrorText() {
    // Must stay the code that FaultyFlushFileBuffers sets, or expected reports no longer match.
    const CByteString text = SystemErrorText(ERROR_WRITE_FAULT);
    return std::string(text.Text(), text.Length());
}
