// The settings file of the build made for installing: in the user's configuration folder,
// $XDG_CONFIG_HOME/<name>/<name>.$$$, never beside the program. This suite links the settings
// sources with that build's choice of file, whatever the main build chose.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "TempDir.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsPath.h"

namespace {

namespace fs = std::filesystem;

// Built from pointer and length, not up to the first zero byte, so a stray zero inside the path
// would make a comparison fail instead of hiding what follows it.
std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

// Sets or clears a variable for one test and puts back what was there.
class CEnvironment {
public:
    // Runs when the fixture is destroyed, so also after an ASSERT has left the test early. A
    // variable that was unset is removed again, not set to an empty text, since the path rules
    // tell the two apart.
    ~CEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    void Set(const std::string& name, const std::optional<std::string>& value) {
        // The first call for a name saves its value, later ones skip this. The table test sets
        // XDG_CONFIG_HOME five times; without the check the test's own value would be put back at
        // the end.
        if (m_saved.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            // The text is copied because a later setenv may invalidate the pointer that getenv
            // gave.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

private:
    // An entry holding nullopt means the variable was unset before the test; no entry means the
    // test has not touched it.
    std::map<std::string, std::optional<std::string>> m_saved;
};

// The mask keeps the permission, set-id and sticky bits and drops the file type. A path that stat
// can't read gives 0, so a folder that was not made fails a check for 0700.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Compared with the whole file, so the order of the entries and the \r\n after each one count as
// well as the values.
const char kDefaults[] =
    "net_addr=localhost\r\nnet_port=7056\r\ncom_port=COM1:\r\ncom_speed=57600\r\n"
    "stream_size=15\r\nauto_restore=0\r\n";

// Members are destroyed in reverse order: the variables are put back before m_dir goes, so they
// don't outlive the folder they name.
class SettingsPathXdgTest : public ::testing::Test {
protected:
    std::string Dir(const std::string& name) const { return m_dir / name; }
    CTempDir m_dir;
    CEnvironment m_environment;
};

TEST_F(SettingsPathXdgTest, TheFileLiesInTheConfigurationFolderOrInTheHomesDotConfig) {
    struct Case {
        const char* name;
        std::optional<std::string> configHome;  // relative to the test folder when not absolute
        bool configAbsolute;
        std::string expected;  // relative to the test folder
    };
    // The empty case needs configAbsolute false: with true, Dir would put the test folder in front
    // and the variable would no longer be empty. For the unset case the flag has no effect.
    const Case cases[] = {
        {"the variable names the folder", "cfg", true, "cfg/corvinetta/corvinetta.$$$"},
        {"trailing slashes are dropped", "cfg//", true, "cfg/corvinetta/corvinetta.$$$"},
        {"unset: the home's .config", std::nullopt, true, "home/.config/corvinetta/corvinetta.$$$"},
        {"empty: the home's .config", "", false, "home/.config/corvinetta/corvinetta.$$$"},
        {"relative: ignored", "cfg", false, "home/.config/corvinetta/corvinetta.$$$"},
    };
    // This folder is not created; the paths are only worked out, as the second argument of
    // SettingsFilePath is false.
    m_environment.Set("HOME", Dir("home"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> value = c.configHome;
        if (value && c.configAbsolute) {
            value = Dir(*value);
        }
        m_environment.Set("XDG_CONFIG_HOME", value);
        EXPECT_EQ(Str(SettingsFilePath("corvinetta", false)), Dir(c.expected));
    }
}

TEST_F(SettingsPathXdgTest, WithoutHomeTheAccountsHomeFolderServes) {
    m_environment.Set("XDG_CONFIG_HOME", std::nullopt);
    m_environment.Set("HOME", std::nullopt);
    const struct passwd* account = getpwuid(getuid());
    // An account without an entry in the user database gives null; the test stops here instead of
    // reading pw_dir through it.
    ASSERT_NE(account, nullptr);
    // Not made: this is the real home of the account that runs the tests.
    EXPECT_EQ(Str(SettingsFilePath("corvinetta", false)),
              (fs::path(account->pw_dir) / ".config/corvinetta/corvinetta.$$$").string());
}

TEST_F(SettingsPathXdgTest, MissingFoldersAreMadePrivateAndFoldersThereKeepTheirModes) {
    fs::create_directories(Dir("home"));
    // Set explicitly because the mode of a created folder depends on the umask. 0755 differs from
    // the 0700 of new folders, so a mode changed by mistake would show.
    chmod(Dir("home").c_str(), 0755);
    m_environment.Set("HOME", Dir("home"));
    m_environment.Set("XDG_CONFIG_HOME", std::nullopt);

    EXPECT_FALSE(fs::exists(Dir("home/.config")));
    SettingsFilePath("corvinetta", false);
    EXPECT_FALSE(fs::exists(Dir("home/.config"))) << "made although not asked";

    const std::string path = Str(SettingsFilePath("corvinetta", true));
    EXPECT_EQ(path, Dir("home/.config/corvinetta/corvinetta.$$$"));
    EXPECT_EQ(ModeOf(Dir("home")), 0755u);
    EXPECT_EQ(ModeOf(Dir("home/.config")), 0700u);
    EXPECT_EQ(ModeOf(Dir("home/.config/corvinetta")), 0700u);
    EXPECT_FALSE(fs::exists(path)) << "the path only; the store makes the file";
}

TEST_F(SettingsPathXdgTest, NoNameNoPath) {
    // A usable folder is named, so the missing name alone can be the cause of the empty path. It
    // must stay unmade even though making folders is asked for.
    m_environment.Set("XDG_CONFIG_HOME", Dir("cfg"));
    EXPECT_EQ(Str(SettingsFilePath(nullptr, true)), "");
    EXPECT_EQ(Str(SettingsFilePath("", true)), "");
    EXPECT_FALSE(fs::exists(Dir("cfg")));
}

TEST_F(SettingsPathXdgTest, TheStoreSeedsAndSavesThereAndNothingBesideTheProgram) {
    const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "settings";
    // The folder beside the program is shared by all runs of it, so the process id keeps a file
    // left by another run from failing the last check.
    const std::string name = "corvinetta-xdg-" + std::to_string(getpid());
    // Neither deep nor cfg exists, so opening the store has to make three levels, the one for the
    // name included.
    m_environment.Set("XDG_CONFIG_HOME", Dir("deep/cfg"));

    CSettingsFile store;
    ASSERT_EQ(store.OpenBeside(name.c_str()), 1);
    const std::string file = Dir("deep/cfg/" + name + "/" + name + ".$$$");
    EXPECT_EQ(Str(store.Path()), file);
    store.SeedDefaults();
    ASSERT_EQ(store.Save(), 1);
    EXPECT_EQ(ReadWholeFile(file), kDefaults);

    // A later start reads what the last one saved.
    CSettingsFile again;
    ASSERT_EQ(again.OpenBeside(name.c_str()), 1);
    // This store is not seeded, and 9600 differs from the default 57600, so the value found by the
    // third store must have come through the file.
    again.Set(kKeyComSpeed, CTypedValue(9600));
    ASSERT_EQ(again.Save(), 1);
    CSettingsFile third;
    ASSERT_EQ(third.OpenBeside(name.c_str()), 1);
    EXPECT_EQ(third.Get(kKeyComSpeed, ValueKind::Long).AsLong(), 9600);
    EXPECT_FALSE(fs::exists(beside / (name + ".$$$")));
}

}  // namespace
