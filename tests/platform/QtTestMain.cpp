// The main of the tests that need a QApplication. Listing the tests (at build time) needs
// no display, so the application is made only for a run. With CORVINETTA_TEST_DESKTOP set
// the tests run on a desktop of their own: Xvfb, openbox and a tray host, started here
// before the application connects and stopped after it has gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <cstdio>
#include <memory>

#include "QtTestSupport.h"
#include "VirtualDesktop.h"

namespace {

bool s_underWindowManager = false;

// The tray host comes up after the window manager; Qt notices its selection by itself.
bool WaitForTray() {
    QElapsedTimer waited;
    waited.start();
    while (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (waited.elapsed() > 30000) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

}  // namespace

bool UnderWindowManager() {
    return s_underWindowManager;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    CVirtualDesktop desktop;
    if (qEnvironmentVariableIsSet("CORVINETTA_TEST_DESKTOP")) {
        if (!desktop.Start(true)) {
            std::fprintf(stderr, "no desktop for the window tests: %s\n", desktop.Error().c_str());
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        s_underWindowManager = true;
    } else if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 1;
    {
        QApplication application(argc, argv);
        if (s_underWindowManager && !WaitForTray()) {
            std::fprintf(stderr, "the tray host did not come up\n");
        } else {
            result = RUN_ALL_TESTS();
        }
    }
    desktop.Stop();
    return result;
}
