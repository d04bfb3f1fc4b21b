// The program's start on Windows: where the usage goes, the Win32 window host and the end of
// the session.
#include "app/CaptureApp.h"

#include <cstdio>

#include "system/InstanceLock.h"
#include "platform/Win32WindowHost.h"
#include "ui/CaptureDlg.h"

// After the program's own headers: <windows.h> defines IDOK and IDCANCEL as macros, and
// MessageBox as MessageBoxA or MessageBoxW.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef MessageBox

namespace {

// A window program has no console of its own: its usage goes where its output has been sent
// (a file or a pipe, as a script asks for it), else into a box, as Windows programs show it.
void ShowUsage(const char* name) {
    const CByteString usage = UsageText(name, CapturePlaces().recordFolder.Text());
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const DWORD kind = output != nullptr && output != INVALID_HANDLE_VALUE ? GetFileType(output)
                                                                           : FILE_TYPE_UNKNOWN;
    if (kind == FILE_TYPE_DISK || kind == FILE_TYPE_PIPE) {
        std::fputs(usage.Text(), stdout);
        std::fflush(stdout);
        return;
    }
    CWin32WindowHost host(name);
    host.MessageBox(nullptr, usage.Text(), nullptr, BoxButtons::Ok);
}

}  // namespace

int CCaptureApp::Run(int argc, char** argv) {
    if (AnswerQuery(argc, argv, &ShowUsage)) {
        return 0;
    }
    // Before the rest of the start, so that a second copy touches neither the screen, the
    // settings file nor the port.
    CInstanceLock lock(kInstanceLockName);
    int exitCode = 0;
    if (!TakeInstanceLock(lock, argc, argv, exitCode)) {
        return exitCode;
    }

    const CByteString name = RunningProgramName(argc, argv);
    CWin32WindowHost host(name.Text());
    RunMainWindow(host, name, argc, argv, [&host](CCaptureDlg& window) {
        // Log off or shut down: capture stops and the record is closed before Windows ends
        // the process.
        host.SetSessionEndHandler([&host, &window] {
            host.CancelNestedRuns();
            window.OnExit();
        });
    });
    lock.Unlock();
    return 0;
}
