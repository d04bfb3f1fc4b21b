// The parts of the window program's start that are the same on every system.
#include <cstdio>
#include <string>

#include "app/CaptureApp.h"
#include "system/DataFile.h"
#include "system/InstanceLock.h"
#include "ui/CaptureDlg.h"

bool AnswerQuery(int argc, char** argv, void (*showUsage)(const char* name)) {
    if (IsVersionQuery(argc, argv)) {
        std::printf("corvinetta %s\n", CORVINETTA_VERSION);
        return true;
    }
    if (IsHelpQuery(argc, argv)) {
        showUsage(RunningProgramName(argc, argv).Text());
        return true;
    }
    return false;
}

bool TakeInstanceLock(CInstanceLock& lock, int argc, char** argv, int& exitCode) {
    if (lock.Lock(kInstanceLockWaitMs) != 0) {
        return true;
    }
    exitCode = 0;
    if (lock.Error() == CInstanceLock::Failure::HeldElsewhere) {
        return false;  // silently: the copy that runs is the one the operator sees
    }
    // One line: the system's text may end in a line break of its own.
    std::string reason = SystemErrorText(lock.SystemError()).Text();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    std::fprintf(
        stderr, "%s: cannot make the instance lock %s: %s\n", RunningProgramName(argc, argv).Text(),
        lock.Path().Length() != 0 ? lock.Path().Text() : "(no private folder)", reason.c_str());
    exitCode = 1;
    return false;
}

void RunMainWindow(IWindowHost& host, const CByteString& name, int argc, char** argv,
                   const std::function<void(CCaptureDlg&)>& beforeRun) {
    CapturePlaces places;
    places.settingsName = name;
    CCaptureDlg window(host, places);
    if (IsAutoStart(argc, argv)) {
        window.m_runFlag = 1;
    }
    ShowSerialMessagesIn(window);
    beforeRun(window);
    window.DoModal();
    StopSerialMessages();
}
