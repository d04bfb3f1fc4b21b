// The main window's settings save on Windows, through the fake window host on real files: a
// save that fails names the system's reason, which Windows gives through GetLastError.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CaptureDlgFixture.h"
#include "system/DataFile.h"

namespace {

// The system's codes (windows.h would clash with the dialog layer's IDOK and IDCANCEL).
constexpr int kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr int kPathNotFound = 3;       // ERROR_PATH_NOT_FOUND

TEST_F(CaptureDlgTest, ASettingsSaveThatFailsOnWindowsNamesTheReason) {
    const struct {
        const char* name;
        bool removeFolder;  // else another program holds the file
        int error;
    } cases[] = {
        {"held by another program", false, kSharingViolation},
        {"the folder has gone", true, kPathNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(m_dir.Path() / "settings");
        WriteSettings("COM2");
        CCaptureDlg& window = OpenWindow();
        m_host.ClearBoxes();
        CDataFile holder;
        if (c.removeFolder) {
            fs::remove_all(m_dir.Path() / "settings");
        } else {
            ASSERT_EQ(holder.Open(CByteString(SettingsPath().c_str()), kAccessRead, kOpenExisting,
                                  kShareNone),
                      1);
        }
        m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) {
            m_host.Type(d, IDC_COM_PORT, "COM7");
            // A file that cannot be read lends the window no speed.
            m_host.Type(d, IDC_COM_SPEED, "57600");
            m_host.Click(d, IDOK);
        });
        m_host.Click(window, IDC_SETTINGS);
        holder.Close();
        ASSERT_EQ(m_host.Boxes().size(), 1u);
        const std::string reason = SystemErrorText(c.error).Text();
        ASSERT_FALSE(reason.empty());
        EXPECT_EQ(m_host.Boxes()[0].text,
                  "Не удалось сохранить настройки\n" + SettingsPath() + "\n" + reason);
        CloseWindow();
    }
}

}  // namespace
