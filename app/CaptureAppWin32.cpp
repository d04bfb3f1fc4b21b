// The program's start on Windows: the single-instance mutex, the Win32 window host and the
// main window's modal run.
#include "app/CaptureApp.h"

#include <cstdio>

#include "platform/InstanceLock.h"
#include "platform/Win32WindowHost.h"
#include "ui/CaptureDlg.h"

int CCaptureApp::Run(int argc, char** argv) {
    if (IsVersionQuery(argc, argv)) {
        std::printf("corvinetta %s\n", CORVINETTA_VERSION);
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
