// The settings store on the Windows data file: the save through a flushed temporary file and
// a replacing rename, the exclusive hold, and the file beside the program.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "capture/DataFile.h"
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

TEST_F(SettingsFileWin32Test, AReadOnlyFileIsReplacedAndComesBackWritable) {
    LoadFrom("com_port=COM1:\r\n");
    ASSERT_TRUE(SetFileAttributesA(m_path.c_str(), FILE_ATTRIBUTE_READONLY));
    m_store.Set(kKeyComPort, CTypedValue("COM2:"));
    ASSERT_EQ(m_store.Save(), 1);
    EXPECT_EQ(ReadWholeFile(m_path), "com_port=COM2:\r\n");
    const DWORD attributes = GetFileAttributesA(m_path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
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
