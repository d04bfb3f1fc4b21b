// The settings store on the Windows data file: the save through a flushed temporary file and
// a replacing rename, the exclusive hold, and the file beside the program.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "system/DataFile.h"
#include "settings/SettingsFile.h"

namespace {

std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

class SettingsFileWin32Test : public ::testing::Test {
protected:
    void LoadFrom(const std::string& bytes) {
        WriteWholeFile(m_path, bytes);
        ASSERT_NE(m_store.Load(CByteString(m_path.c_str())), 0u);
    }
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    CTempDir m_dir;
    // The store finds the folder at the last '/', as OpenBeside writes it.
    std::string m_path = m_dir.Path().generic_string() + "/corvinetta.$$$";
    CSettingsFile m_store;
};

TEST_F(SettingsFileWin32Test, SaveReplacesTheFileAndLeavesNothingElse) {
    LoadFrom("com_port=COM1:\r\n;note\r\n");
    m_store.Set(kKeyComPort, CTypedValue("COM20:"));
    m_store.SeedDefaults();
    ASSERT_EQ(m_store.Save(), 1);
    EXPECT_EQ(ReadWholeFile(m_path),
              "com_port=COM20:\r\n;note\r\nnet_addr=localhost\r\nnet_port=7056\r\n"
              "com_speed=57600\r\nstream_size=15\r\nauto_restore=0\r\n");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"corvinetta.$$$"});
    // Saved again over the file it has just written.
    m_store.Set(kKeyComSpeed, CTypedValue(9600));
    ASSERT_EQ(m_store.Save(), 1);
    CSettingsFile reread;
    ASSERT_NE(reread.Load(CByteString(m_path.c_str())), 0u);
    EXPECT_EQ(Str(reread.Get(kKeyComSpeed, ValueKind::Text).ToText()), "9600");
}

// The new file takes the old one's attributes, as a save on Linux keeps the mode: a file made
// read-only (or hidden) stays so after every save.
TEST_F(SettingsFileWin32Test, ASavedFileKeepsItsReadOnlyAndHiddenAttributes) {
    const struct {
        const char* name;
        DWORD attributes;
    } cases[] = {
        {"read-only", FILE_ATTRIBUTE_READONLY},
        {"hidden", FILE_ATTRIBUTE_HIDDEN},
        {"read-only and hidden", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {"neither", FILE_ATTRIBUTE_NORMAL},
    };
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetFileAttributesA(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
        LoadFrom("com_port=COM1:\r\n");
        ASSERT_TRUE(SetFileAttributesA(m_path.c_str(), c.attributes));
        ASSERT_EQ(GetFileAttributesA(m_path.c_str()) & kKept, c.attributes & kKept);
        m_store.Set(kKeyComPort, CTypedValue("COM2:"));
        ASSERT_EQ(m_store.Save(), 1);
        EXPECT_EQ(ReadWholeFile(m_path), "com_port=COM2:\r\n");
        const DWORD attributes = GetFileAttributesA(m_path.c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(attributes & kKept, c.attributes & kKept);
        // Saved again over the file it has just written.
        m_store.Set(kKeyComPort, CTypedValue("COM3:"));
        ASSERT_EQ(m_store.Save(), 1);
        EXPECT_EQ(ReadWholeFile(m_path), "com_port=COM3:\r\n");
        EXPECT_EQ(GetFileAttributesA(m_path.c_str()) & kKept, c.attributes & kKept);
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"corvinetta.$$$"});
    }
}

TEST_F(SettingsFileWin32Test, AFileHeldByAnotherIsNeitherLoadedNorSaved) {
    LoadFrom("a=1\r\n");
    m_store.Set("a", CTypedValue(2));
    CDataFile other;
    ASSERT_EQ(other.Open(CByteString(m_path.c_str()), kAccessReadWrite, kOpenExisting, kShareNone),
              1);
    EXPECT_EQ(m_store.Save(), 0);
    other.Close();
    EXPECT_EQ(ReadWholeFile(m_path), "a=1\r\n");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"corvinetta.$$$"});

    ASSERT_EQ(other.Open(CByteString(m_path.c_str()), kAccessRead, kOpenExisting, kShareNone), 1);
    CSettingsFile second;
    EXPECT_EQ(second.Load(CByteString(m_path.c_str())), 0u);
    EXPECT_FALSE(second.IsBound());
    other.Close();

    EXPECT_EQ(m_store.Save(), 1);
    EXPECT_EQ(ReadWholeFile(m_path), "a=2\r\n");
}

// A file the user may read but not write (read-only, or under Program Files) still gives its
// settings; a save that cannot replace it names the system's reason.
TEST_F(SettingsFileWin32Test, AReadOnlyFileIsReadAndAFailedSaveKeepsItsReason) {
    WriteWholeFile(m_path, "com_port=COM12:\r\ncom_speed=9600\r\n");
    ASSERT_TRUE(SetFileAttributesW(std::filesystem::path(m_path).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_NE(m_store.Load(CByteString(m_path.c_str())), 0u);
    EXPECT_EQ(Str(m_store.Get(kKeyComPort, ValueKind::Text).ToText()), "COM12:");
    EXPECT_EQ(m_store.Get(kKeyComSpeed, ValueKind::Long).AsLong(), 9600);
    EXPECT_EQ(m_store.SystemError(), 0);

    CDataFile other;  // another program holds it: the save cannot replace it
    ASSERT_EQ(other.Open(CByteString(m_path.c_str()), kAccessRead, kOpenExisting, kShareNone), 1);
    m_store.Set(kKeyComSpeed, CTypedValue(57600));
    EXPECT_EQ(m_store.Save(), 0);
    EXPECT_EQ(m_store.SystemError(), ERROR_SHARING_VIOLATION);
    EXPECT_NE(Str(SystemErrorText(m_store.SystemError())), "");
    other.Close();
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"corvinetta.$$$"});
    EXPECT_EQ(m_store.Save(), 1);
    EXPECT_EQ(m_store.SystemError(), 0);
    EXPECT_NE(GetFileAttributesA(m_path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesA(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);  // for the folder's removal
}

// A save ended from outside (a stop while the start saves, the end of the session) leaves its
// temporary file: the next save removes it once its saver has gone, and no other file.
TEST_F(SettingsFileWin32Test, ASaveRemovesTheTemporariesOfSaversThatHaveGone) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    wchar_t command[] = L"cmd.exe /c exit 0";
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &child));
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);  // its id now names no process
    const std::string gone = std::to_string(child.dwProcessId);
    const std::string living = std::to_string(GetCurrentProcessId());
    const std::vector<std::string> kept = {
        ".corvinetta.$$$." + living + ".3",  // a saver that runs
        ".corvinetta.$$$." + gone + ".x",    // not a temporary's name
        ".other.$$$." + gone + ".0",         // another file's
        "corvinetta.$$$",
    };
    for (const std::string& name : kept) {
        WriteWholeFile(m_dir.Path().generic_string() + "/" + name, "kept");
    }
    WriteWholeFile(m_dir.Path().generic_string() + "/.corvinetta.$$$." + gone + ".0", "half");
    ASSERT_NE(m_store.Load(CByteString(m_path.c_str())), 0u);
    m_store.Set("a", CTypedValue(1));
    ASSERT_EQ(m_store.Save(), 1);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(), expected);
}

TEST(SettingsFileWin32Beside, OpenBesideBindsTheSettingsFolderBesideTheProgram) {
    char program[MAX_PATH + 1] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
    const std::filesystem::path folder = std::filesystem::path(program).parent_path() / "settings";
    const std::string name = "corvinetta-test-" + std::to_string(GetCurrentProcessId());
    const bool folderWasThere = std::filesystem::exists(folder);

    CSettingsFile store;
    EXPECT_EQ(store.OpenBeside(name.c_str()), 1);
    const std::filesystem::path bound(Str(store.Path()));
    EXPECT_TRUE(std::filesystem::equivalent(bound, folder / (name + ".$$$")));
    // One kind of separator, as the box of a failed save shows it.
    EXPECT_EQ(Str(store.Path()).find('\\'), std::string::npos) << Str(store.Path());
    store.SeedDefaults();
    EXPECT_EQ(store.Save(), 1);
    EXPECT_EQ(ReadWholeFile(bound.string()).substr(0, 20), "net_addr=localhost\r\n");

    std::filesystem::remove(bound);
    if (!folderWasThere) {
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);  // only when empty
    }
}

}  // namespace
