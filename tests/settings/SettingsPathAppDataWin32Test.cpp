// The settings file of the Windows installer's build: in the user's application data,
// %APPDATA%\<name>\<name>.$$$, never beside the program. This suite links the settings
// sources with that build's choice of file, whatever the main build chose.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/SettingsFile.h"
#include "settings/SettingsPath.h"

namespace {

namespace fs = std::filesystem;

std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

fs::path FromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// The user's roaming application data as the environment names it.
fs::path AppData() {
    const wchar_t* value = _wgetenv(L"APPDATA");
    return value != nullptr ? fs::path(value) : fs::path();
}

TEST(SettingsPathAppData, TheFileIsInTheUsersApplicationDataMadeWhenMissing) {
    ASSERT_FALSE(AppData().empty());
    const std::string name = "corvinetta-appdata-" + std::to_string(GetCurrentProcessId());
    const fs::path folder = AppData() / name;
    ASSERT_FALSE(fs::exists(folder));

    EXPECT_EQ(Str(SettingsFilePath(name.c_str(), false)).find('\\'), std::string::npos)
        << "one kind of separator";
    EXPECT_FALSE(fs::exists(folder)) << "made only when asked";

    CSettingsFile store;
    ASSERT_EQ(store.OpenBeside(name.c_str()), 1);
    EXPECT_TRUE(fs::equivalent(FromUtf8(Str(store.Path())), folder / (name + ".$$$")));
    store.SeedDefaults();
    ASSERT_EQ(store.Save(), 1);
    CSettingsFile reread;
    ASSERT_NE(reread.Load(CByteString((folder / (name + ".$$$")).generic_string().c_str())), 0u);
    EXPECT_EQ(Str(reread.Get(kKeyComPort, ValueKind::Text).ToText()), "COM1:");
    // Nothing beside the program.
    wchar_t program[MAX_PATH + 1] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    EXPECT_FALSE(fs::exists(fs::path(program).parent_path() / "settings" / (name + ".$$$")));

    fs::remove_all(folder);
}

TEST(SettingsPathAppData, NoNameHasNoPath) {
    EXPECT_EQ(SettingsFilePath(nullptr, true).Length(), 0u);
    EXPECT_EQ(SettingsFilePath("", true).Length(), 0u);
}

}  // namespace
