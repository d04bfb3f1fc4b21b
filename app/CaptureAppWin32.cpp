// The program's start on Windows: the single-instance mutex, the Win32 window host and the
// main window's modal run.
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
    if (IsVersionQuery(argc, argv)) {
        std::printf("corvinetta %s\n", CORVINETTA_VERSION);
        return 0;
    }
    if (IsHelpQuery(argc, argv)) {
        ShowUsage(RunningProgramName(argc, argv).Text());
        return 0;
    }
    // Before the rest of the start, so that a second copy touches neither the screen, the
    // settings file nor the port.
    CInstanceLock lock(kInstanceLockName);
    if (lock.Lock(kInstanceLockWaitMs) == 0) {
        if (lock.Error() == CInstanceLock::Failure::HeldElsewhere) {
            return 0;
        }
        std::fprintf(stderr, "%s: cannot make the instance lock\n", argc > 0 ? argv[0] : "");
        return 1;
    }

    const CByteString name = RunningProgramName(argc, argv);
    CWin32WindowHost host(name.Text());
    ShowSerialMessagesIn(host);

    CapturePlaces places;
    places.settingsName = name;
    CCaptureDlg window(host, places);
    if (IsAutoStart(argc, argv)) {
        window.m_runFlag = 1;
    }
    // Log off or shut down: capture stops and the record is closed before Windows ends the
    // process.
    host.SetSessionEndHandler([&host, &window] {
        host.CancelNestedRuns();
        window.OnExit();
    });
    window.DoModal();
    lock.Unlock();
    return 0;
}
