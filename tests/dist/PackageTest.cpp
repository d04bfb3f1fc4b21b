// The Debian packages as scripts/package.sh builds them: what each holds, what its control
// data says, and the programs run from the package unpacked into a temporary root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DistSupport.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace dist;

const std::string kAppId = CORVINETTA_APP_ID;
const std::string kVersion = CORVINETTA_VERSION;

std::string PackageFile(const std::string& package) {
    return std::string(DIST_PACKAGES_DIR) + "/" + package + "_" + kVersion + "_amd64.deb";
}

// The regular files and links of a package, as paths below the root ("usr/bin/x"), with
// their modes.
std::map<std::string, std::string> ContentsOf(const std::string& package) {
    const CommandResult listing = RunCommand("dpkg-deb -c " + Quoted(PackageFile(package)));
    EXPECT_EQ(listing.status, 0) << listing.output;
    std::map<std::string, std::string> files;
    std::istringstream lines(listing.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        if (mode.empty() || mode[0] == 'd') {
            continue;
        }
        EXPECT_EQ(owner, "root/root") << path;
        files[path.substr(path.rfind("./", 0) == 0 ? 2 : 0)] = mode;
    }
    return files;
}

std::string Field(const std::string& package, const std::string& field) {
    const CommandResult result =
        RunCommand("dpkg-deb -f " + Quoted(PackageFile(package)) + " " + field);
    EXPECT_EQ(result.status, 0) << result.output;
    std::string value = result.output;
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

struct ExpectedFile {
    const char* path;  // with @ for the program's id
    const char* mode;
};

std::string WithId(const char* path) {
    std::string text(path);
    const size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, kAppId);
}

void ExpectExactly(const std::string& package, const std::vector<ExpectedFile>& expected) {
    SCOPED_TRACE(package);
    const std::map<std::string, std::string> contents = ContentsOf(package);
    std::set<std::string> wanted;
    for (const ExpectedFile& file : expected) {
        const std::string path = WithId(file.path);
        wanted.insert(path);
        const auto found = contents.find(path);
        if (found == contents.end()) {
            ADD_FAILURE() << "missing: " << path;
        } else {
            EXPECT_EQ(found->second, file.mode) << path;
        }
    }
    for (const auto& [path, mode] : contents) {
        EXPECT_TRUE(wanted.count(path) != 0) << "not expected: " << path;
    }
}

TEST(DistContents, TheWindowPackageHoldsTheProgramItsDesktopFilesIconsAndManual) {
    ExpectExactly("corvinetta", {
                                    {"usr/bin/corvinetta", "-rwxr-xr-x"},
                                    {"usr/share/applications/@.desktop", "-rw-r--r--"},
                                    {"usr/share/metainfo/@.metainfo.xml", "-rw-r--r--"},
                                    {"usr/share/icons/hicolor/16x16/apps/@.png", "-rw-r--r--"},
                                    {"usr/share/icons/hicolor/32x32/apps/@.png", "-rw-r--r--"},
                                    {"usr/share/icons/hicolor/48x48/apps/@.png", "-rw-r--r--"},
                                    {"usr/share/icons/hicolor/128x128/apps/@.png", "-rw-r--r--"},
                                    {"usr/share/man/man1/corvinetta.1.gz", "-rw-r--r--"},
                                    {"usr/share/doc/corvinetta/copyright", "-rw-r--r--"},
                                    {"usr/share/doc/corvinetta/changelog.gz", "-rw-r--r--"},
                                });
}

TEST(DistContents, ControlDataNamesTheVersionTheLibrariesAndNoMaintainerScripts) {
    struct Case {
        const char* package;
        const char* dependsOn;  // a library dpkg-shlibdeps must have found
    };
    const Case cases[] = {
        {"corvinetta", "libqt6widgets6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        EXPECT_EQ(Field(c.package, "Package"), c.package);
        EXPECT_EQ(Field(c.package, "Version"), kVersion);
        EXPECT_NE(Field(c.package, "Depends").find(c.dependsOn), std::string::npos);
        EXPECT_NE(Field(c.package, "Depends").find("libc6"), std::string::npos);
        EXPECT_FALSE(Field(c.package, "Maintainer").empty());
        EXPECT_FALSE(Field(c.package, "Section").empty());
        // Nothing runs at installing, so no service is enabled or started by it.
        const CommandResult info = RunCommand("dpkg-deb -I " + Quoted(PackageFile(c.package)));
        for (const char* script : {"preinst", "postinst", "prerm", "postrm", "config"}) {
            EXPECT_EQ(info.output.find(std::string(" ") + script + " "), std::string::npos)
                << script << "\n"
                << info.output;
        }
    }
}

const std::string kDefaults =
    "net_addr=localhost\r\nnet_port=7056\r\ncom_port=COM1:\r\ncom_speed=57600\r\n"
    "stream_size=15\r\nauto_restore=0\r\n";

// A package unpacked into a fresh root, as dpkg would lay it out.
class DistInstalled : public ::testing::Test {
protected:
    void Unpack(const std::string& package) {
        const CommandResult unpacked = RunCommand("dpkg-deb -x " + Quoted(PackageFile(package)) +
                                                  " " + Quoted(m_dir / "root"));
        ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    }
    std::string Installed(const std::string& path) const { return m_dir / ("root/" + path); }
    std::string Folder(const std::string& name) const {
        fs::create_directories(m_dir.Path() / name);
        return m_dir / name;
    }
    std::map<std::string, std::string> BaseEnvironment() const {
        return {{"PATH", "/usr/bin:/bin"}};
    }

    CTempDir m_dir;
};

TEST_F(DistInstalled, TheWindowProgramShowsTheVersionOfTheBuild) {
    Unpack("corvinetta");
    CChild program({Installed("usr/bin/corvinetta"), "--version"}, Folder("work"),
                   BaseEnvironment());
    EXPECT_EQ(program.Line(), "corvinetta " + kVersion);
    EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
}

TEST_F(DistInstalled, TheWindowProgramKeepsItsSettingsInTheUsersConfigurationFolder) {
    Unpack("corvinetta");
    struct Case {
        const char* name;
        bool configHomeSet;
        const char* settings;  // below the test folder
        const char* before;    // the file before the start; null: missing
        const char* after;
    };
    const std::string mine = ";mine\r\ncom_speed=9600\r\n";
    const Case cases[] = {
        {"a first start seeds the file", true, "config/corvinetta/corvinetta.$$$", nullptr,
         kDefaults.c_str()},
        {"unset: the home's .config", false, "home/.config/corvinetta/corvinetta.$$$", nullptr,
         kDefaults.c_str()},
        {"a later start keeps what is there", true, "config/corvinetta/corvinetta.$$$",
         ";mine\r\ncom_speed=9600\r\n",
         ";mine\r\ncom_speed=9600\r\nnet_addr=localhost\r\nnet_port=7056\r\ncom_port=COM1:\r\n"
         "stream_size=15\r\nauto_restore=0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir.Path() / "config");
        fs::remove_all(m_dir.Path() / "home");
        const std::string settings = m_dir / c.settings;
        if (c.before != nullptr) {
            fs::create_directories(fs::path(settings).parent_path());
            WriteWholeFile(settings, c.before);
        }
        auto environment = BaseEnvironment();
        environment["QT_QPA_PLATFORM"] = "offscreen";
        environment["HOME"] = Folder("home");
        environment["XDG_RUNTIME_DIR"] = Folder("run");
        chmod((m_dir / "run").c_str(), 0700);
        if (c.configHomeSet) {
            environment["XDG_CONFIG_HOME"] = m_dir / "config";
        }
        CChild program({Installed("usr/bin/corvinetta")}, Folder("work"), environment);
        EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(settings) == c.after; }))
            << ReadWholeFile(settings);
        EXPECT_TRUE(program.Running());
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
        EXPECT_EQ(ReadWholeFile(settings), c.after);
        EXPECT_FALSE(fs::exists(Installed("usr/bin/settings"))) << "beside the program";
        EXPECT_FALSE(fs::exists(m_dir / "work/settings"));
    }
}

}  // namespace
