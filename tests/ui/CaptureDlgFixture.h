#pragma once
// The main window's tests' fixture: the window on the fake window host with its manual clock,
// its settings and records in a fresh folder. Shared by CaptureDlgTest.cpp (every system) and
// CaptureDlgLineTest.cpp (a pseudo-terminal as the line, POSIX).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeWindowHost.h"
#include "TempDir.h"
#include "ui/CaptureDlg.h"
#include "ui/DialogTemplates.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char kMissingPort[] = "/dev/corvinetta-no-such-port";
inline const char kQuestion[] = "Связь была прервана. Восстановить соединение ?";

template <class Predicate>
inline bool WaitUntil(Predicate done, std::chrono::milliseconds bound = 20s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class CaptureDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        CCaptureDlg::s_clockStart = 0;
        CCaptureDlg::s_trayFrame = 0;  // as at the program's start
        fs::create_directories(m_dir.Path() / "settings");
        fs::create_directories(m_dir.Path() / "exp-data");
        m_places.settingsFile = SettingsPath().c_str();
        m_places.recordFolder = (m_dir / "exp-data").c_str();
        // Ports of the test's own: the settings window lists nothing of this machine.
        m_places.listPorts = [this] { return m_ports; };
    }
    void TearDown() override { CloseWindow(); }

    // Ends the window's run as the operator would, then lets the object go.
    void CloseWindow() {
        if (m_window && m_host.HasWindow(*m_window)) {
            m_host.Click(*m_window, IDC_EXIT);
        }
        m_window.reset();
        StopSerialMessages();
    }
    void RemoveRecords() {
        for (const auto& entry : fs::directory_iterator(m_dir.Path() / "exp-data")) {
            fs::remove(entry.path());
        }
    }

    std::string SettingsPath() const { return m_dir / "settings/corvinetta.$$$"; }
    void WriteSettings(const std::string& port, int autoRestore = 0, int streamSize = 15) {
        WriteWholeFile(SettingsPath(),
                       "com_port=" + port +
                           "\r\ncom_speed=57600\r\nstream_size=" + std::to_string(streamSize) +
                           "\r\nauto_restore=" + std::to_string(autoRestore) + "\r\n");
    }
    CCaptureDlg& Window() {
        if (!m_window) {
            m_window = std::make_unique<CCaptureDlg>(m_host, m_places);
            ShowSerialMessagesIn(*m_window);  // as the program's start does
        }
        return *m_window;
    }
    CCaptureDlg& OpenWindow(bool autoStart = false) {
        Window().m_runFlag = autoStart ? 1 : 0;
        m_host.Open(Window());
        return Window();
    }
    std::string Caption() { return m_host.Text(Window(), IDC_CLOCK); }
    std::vector<std::string> RecordFiles() {
        std::vector<std::string> contents;
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(m_dir.Path() / "exp-data")) {
            if (entry.path().filename().string().rfind("OP-", 0) == 0) {
                names.push_back(entry.path());
            }
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            contents.push_back(ReadWholeFile(name.string()));
        }
        return contents;
    }
    CTempDir m_dir;
    CFakeWindowHost m_host;
    CapturePlaces m_places;
    std::vector<SerialPortEntry> m_ports;  // what the settings window finds present
    std::unique_ptr<CCaptureDlg> m_window;
};
