// The Debian packages as scripts/package.sh builds them: what each holds, what its control
// data says, and the programs run from the package unpacked into a temporary root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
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

// Follows Debian's name_version_architecture.deb pattern: "corvinetta" with version 2.0 on amd64
// gives corvinetta_2.0_amd64.deb. The version comes from this build, so a package left over from
// another version is not picked up by mistake.
std::string PackageFile(const std::string& package) {
    return std::string(DIST_PACKAGES_DIR) + "/" + package + "_" + kVersion + "_" +
           DIST_ARCHITECTURE + ".deb";
}

// The regular files and links of a package, as paths below the root ("usr/bin/x"), with
// their modes.
std::map<std::string, std::string> ContentsOf(const std::string& package) {
    // A failed listing is reported but does not stop the caller, which then goes on with whatever
    // could be parsed.
    const CommandResult listing = RunCommand("dpkg-deb -c " + Quoted(PackageFile(package)));
    EXPECT_EQ(listing.status, 0) << listing.output;
    std::map<std::string, std::string> files;
    std::istringstream lines(listing.output);
    std::string line;
    while (std::getline(lines, line)) {
        // The six columns are split at blanks. For a link the listing goes on with " -> target",
        // which stays unread, so a link is kept under its own path. A path with a blank in it
        // would be cut at the blank.
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        // Folders are left out, so neither their modes nor an additional empty folder can fail a
        // contents test.
        if (mode.empty() || mode[0] == 'd') {
            continue;
        }
        // dpkg installs files with the owner stored in the archive, so a package built without
        // root ownership would hand system files to the builder's account.
        EXPECT_EQ(owner, "root/root") << path;
        // rfind with position 0 is a "starts with" test: "./usr/bin/x" becomes "usr/bin/x", and a
        // path without the prefix is kept whole.
        files[path.substr(path.rfind("./", 0) == 0 ? 2 : 0)] = mode;
    }
    return files;
}

// Asked for a single field, dpkg-deb prints the value without its name. The newlines at the end
// are cut so that callers can compare the value directly; those inside a value of several lines
// stay.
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
    const char* path;  // with {id} for the program's id
    const char* mode;
};

// Replaces the first "{id}", whose length is the 4 passed to replace; a path without it comes back
// unchanged.
std::string WithId(const char* path) {
    std::string text(path);
    const size_t at = text.find("{id}");
    return at == std::string::npos ? text : text.replace(at, 4, kAppId);
}

// Compares in both directions: each expected file must be there with its mode, then each file
// found must have been expected. The checks do not abort, so one run reports all the differences
// of a package.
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
            // The mode is compared as the whole ten-character text, so a link in place of a file,
            // or a setuid bit, fails here just as a wrong permission does.
            EXPECT_EQ(found->second, file.mode) << path;
        }
    }
    for (const auto& [path, mode] : contents) {
        EXPECT_TRUE(wanted.count(path) != 0) << "not expected: " << path;
    }
}

// The list is closed: a file newly added to the package fails this test until it is entered here
// with its mode.
TEST(DistContents, TheWindowPackageHoldsTheProgramItsDesktopFilesIconsAndManual) {
    ExpectExactly("corvinetta", {
                                    {"usr/bin/corvinetta", "-rwxr-xr-x"},
                                    {"usr/share/applications/{id}.desktop", "-rw-r--r--"},
                                    {"usr/share/metainfo/{id}.metainfo.xml", "-rw-r--r--"},
                                    {"usr/share/icons/hicolor/16x16/apps/{id}.png", "-rw-r--r--"},
                                    {"usr/share/icons/hicolor/32x32/apps/{id}.png", "-rw-r--r--"},
                                    {"usr/share/icons/hicolor/48x48/apps/{id}.png", "-rw-r--r--"},
                                    {"usr/share/icons/hicolor/128x128/apps/{id}.png", "-rw-r--r--"},
                                    {"usr/share/man/man1/corvinetta.1.gz", "-rw-r--r--"},
                                    {"usr/share/doc/corvinetta/copyright", "-rw-r--r--"},
                                    {"usr/share/doc/corvinetta/changelog.gz", "-rw-r--r--"},
                                });
}

// The unit is a template (the "@"), so it needs an instance name to run. The udev rules lie among
// the documentation's examples, where udev does not read them, and the instance settings are
// installed as an example too.
TEST(DistContents, TheCapturePackageHoldsTheCommandItsServiceFilesAndManual) {
    ExpectExactly(
        "corvinetta-capture",
        {
            {"usr/bin/corvinetta-capture", "-rwxr-xr-x"},
            {"usr/lib/systemd/system/corvinetta-capture@.service", "-rw-r--r--"},
            {"usr/lib/sysusers.d/corvinetta.conf", "-rw-r--r--"},
            {"etc/corvinetta/instance.conf.example", "-rw-r--r--"},
            {"usr/share/doc/corvinetta-capture/examples/90-corvinetta-capture.rules", "-rw-r--r--"},
            {"usr/share/bash-completion/completions/corvinetta-capture", "-rw-r--r--"},
            {"usr/share/man/man1/corvinetta-capture.1.gz", "-rw-r--r--"},
            {"usr/share/doc/corvinetta-capture/copyright", "-rw-r--r--"},
            {"usr/share/doc/corvinetta-capture/changelog.gz", "-rw-r--r--"},
        });
}

// A control file of the package ("" when it has none).
std::string ControlFile(const std::string& package, const std::string& name) {
    // Writes the control archive to a pipe and has tar print one member of it. The status is that
    // of tar, the last command, so a missing member fails and becomes "". An empty control file
    // gives "" as well; callers cannot tell the two apart.
    const CommandResult result =
        RunCommand("dpkg-deb --ctrl-tarfile " + Quoted(PackageFile(package)) + " | tar -xOf - ./" +
                   name + " 2>/dev/null");
    return result.status == 0 ? result.output : "";
}

TEST(DistContents, ControlDataNamesTheVersionTheLibrariesAndNoServiceIsStarted) {
    struct Case {
        const char* package;
        const char* dependsOn;             // a library dpkg-shlibdeps must have found
        bool qt;                           // whether Qt may be among the dependencies
        std::vector<std::string> scripts;  // the maintainer scripts it has
    };
    const Case cases[] = {
        {"corvinetta", "libqt6widgets6", true, {}},
        {"corvinetta-capture", "libstdc++6", false, {"postinst", "prerm", "postrm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        EXPECT_EQ(Field(c.package, "Package"), c.package);
        EXPECT_EQ(Field(c.package, "Version"), kVersion);
        EXPECT_NE(Field(c.package, "Depends").find(c.dependsOn), std::string::npos);
        EXPECT_NE(Field(c.package, "Depends").find("libc6"), std::string::npos);
        // Checked both ways: the window package has to depend on Qt, and the capture package must
        // not, so that it can be installed without any Qt library.
        EXPECT_EQ(Field(c.package, "Depends").find("qt") != std::string::npos, c.qt);
        EXPECT_FALSE(Field(c.package, "Maintainer").empty());
        EXPECT_FALSE(Field(c.package, "Section").empty());
        for (const char* script : {"preinst", "postinst", "prerm", "postrm", "config"}) {
            SCOPED_TRACE(script);
            const std::string text = ControlFile(c.package, script);
            // std::find compares a std::string with the C string by its text, not by its address.
            const bool expected =
                std::find(c.scripts.begin(), c.scripts.end(), script) != c.scripts.end();
            // A script that is missing and one that is there unasked both fail, so a new
            // maintainer script has to be entered in the case's list.
            EXPECT_EQ(!text.empty(), expected);
            // Which lines to capture is the administrator's choice: nothing is enabled or
            // started by installing (stopping and restarting what runs is the scripts' part).
            const std::regex starter("(^|[^a-z-])(enable|start|invoke-rc\\.d|udevadm)([^a-z]|$)");
            // The pattern wants whole words: "systemctl start x" matches, while "restart" does
            // not, because a letter stands before its "start". A hyphen before the word also rules
            // a match out, but one after it does not, so "start-stop-daemon" would be caught.
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                // Comment lines, the "#!" line among them, may name the forbidden words. A blank
                // line has no first character to look at, so npos is tested before the position is
                // used as an index.
                if (line.find_first_not_of(' ') != std::string::npos &&
                    line[line.find_first_not_of(' ')] != '#') {
                    EXPECT_FALSE(std::regex_search(line, starter)) << line;
                }
            }
        }
    }
}

TEST(DistContents, EveryFileUnderEtcIsTheAdministratorsToChange) {
    for (const char* package : {"corvinetta", "corvinetta-capture"}) {
        SCOPED_TRACE(package);
        const std::string conffiles = ControlFile(package, "conffiles");
        for (const auto& [path, mode] : ContentsOf(package)) {
            if (path.rfind("etc/", 0) == 0) {
                // conffiles holds one absolute path a line, and dpkg keeps an administrator's
                // edits in the files listed there. The newline in the search makes the match end
                // with the path: "/etc/a.conf" is not satisfied by a line "/etc/a.conf.example".
                EXPECT_NE(conffiles.find("/" + path + "\n"), std::string::npos) << path;
            }
        }
    }
}

// The whole settings file as a first start leaves it; the tests compare it as one text, so the
// order of the keys and the CRLF line ends count too.
const std::string kDefaults =
    "net_addr=localhost\r\nnet_port=7056\r\ncom_port=COM1:\r\ncom_speed=57600\r\n"
    "stream_size=15\r\nauto_restore=0\r\n";

// A package unpacked into a fresh root, as dpkg would lay it out.
class DistInstalled : public ::testing::Test {
protected:
    // Extracts the file tree alone: no maintainer script runs and no user is made. Several
    // packages may go into the same root. A failed assertion here leaves this method but not the
    // test that called it.
    void Unpack(const std::string& package) {
        const CommandResult unpacked = RunCommand("dpkg-deb -x " + Quoted(PackageFile(package)) +
                                                  " " + Quoted(m_dir / "root"));
        ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    }
    std::string Installed(const std::string& path) const { return m_dir / ("root/" + path); }
    // Creates the folder with its missing parents and returns its path. A folder already there
    // keeps its contents, so a test that needs an empty one has to remove it first.
    std::string Folder(const std::string& name) const {
        fs::create_directories(m_dir.Path() / name);
        return m_dir / name;
    }
    // Returned by value, so a test can add its own variables without changing what the next case
    // starts from.
    std::map<std::string, std::string> BaseEnvironment() const {
        return {{"PATH", "/usr/bin:/bin"}};
    }

    // googletest builds a new fixture for each test, so tests never see each other's files; the
    // cases looped over inside one test do.
    CTempDir m_dir;
};

TEST_F(DistInstalled, BothProgramsShowTheVersionOfTheBuild) {
    for (const char* program : {"corvinetta", "corvinetta-capture"}) {
        SCOPED_TRACE(program);
        Unpack(program);
        CChild child({Installed(std::string("usr/bin/") + program), "--version"}, Folder("work"),
                     BaseEnvironment());
        // The inner parentheses are needed: program is a plain C string, and adding " " to it
        // directly would be adding two pointers, which does not compile.
        EXPECT_EQ(child.Line(), program + (" " + kVersion));
        EXPECT_EQ(child.Wait(30s), std::optional<int>(0));
    }
}

// What the device sent, cut into the records the capture is to store.
std::vector<std::string> RecordsOf(const std::string& sent) {
    std::vector<std::string> records;
    size_t start = 0;
    // A record ends at an empty line; it keeps its own CRLF and loses the empty line's. In
    // "ab\r\n\r\ncd\r\n\r\n" the first match is at 2, which gives "ab\r\n" and a new start at 6;
    // the second is at 8 and gives "cd\r\n". Text after the last empty line is dropped, so a
    // record still being sent is not counted.
    for (size_t end; (end = sent.find("\r\n\r\n", start)) != std::string::npos; start = end + 4) {
        records.push_back(sent.substr(start, end + 2 - start));
    }
    return records;
}

std::vector<std::string> RecordFilesIn(const fs::path& folder) {
    std::vector<std::pair<long, std::string>> numbered;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("OP-", 0) == 0) {
            // stol stops at the first character that is not a digit, so "OP-5.txt" gives 5.
            // Sorting by the number matters because a folder is listed in no fixed order, and
            // sorting by name would put OP-10 before OP-9.
            numbered.emplace_back(std::stol(name.substr(3)), ReadWholeFile(entry.path().string()));
        }
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> contents;
    for (auto& [number, content] : numbered) {
        contents.push_back(content);
    }
    return contents;
}

TEST_F(DistInstalled, TheCaptureCommandStoresTheSimulatorsRecords) {
    Unpack("corvinetta-capture");
    struct Case {
        const char* name;
        bool portOption;  // else the line comes from the window's settings file
    };
    const Case cases[] = {
        {"the line named by --port", true},
        {"the line from the window's settings in the configuration folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case would otherwise also find the first one's records in work/exp-data and
        // count eight instead of four.
        fs::remove_all(m_dir.Path() / "work");
        fs::remove_all(m_dir.Path() / "config");
        CChild simulator({CORVINETTA_SIMULATOR, "--wait-open", "--out", m_dir / "sent.bin",
                          "--count", "4", "--size", "70", "--hold-ms", "60000"},
                         Folder("sim"), BaseEnvironment());
        // The simulator prints the path of its line first, and it has to be read before the
        // capture can be told where to connect.
        const std::string port = simulator.Line();
        ASSERT_EQ(port.rfind("/dev/", 0), 0u) << port;

        auto environment = BaseEnvironment();
        environment["HOME"] = Folder("home");
        // Set in both cases, but the folder is made only in the one that reads the settings file.
        // With --port there is no file to fall back on, so a connection proves that the option was
        // taken.
        environment["XDG_CONFIG_HOME"] = m_dir / "config";
        std::vector<std::string> arguments{Installed("usr/bin/corvinetta-capture"), "--once"};
        if (c.portOption) {
            arguments.insert(arguments.end(), {"--port", port});
        } else {
            // Called for its effect: the folder has to exist before the settings file can be
            // written into it.
            Folder("config/corvinetta");
            WriteWholeFile(m_dir / "config/corvinetta/corvinetta.$$$",
                           "com_port=" + port + "\r\ncom_speed=57600\r\n");
        }
        CChild capture(arguments, Folder("work"), environment);
        // --once: the pass ends when the line falls silent after the records.
        EXPECT_EQ(capture.Wait(60s), std::optional<int>(0));
        std::string messages;
        for (std::string line; !(line = capture.Line()).empty();) {
            messages += line + "\n";
        }
        EXPECT_NE(messages.find("connected to " + port), std::string::npos) << messages;
        const std::vector<std::string> records = RecordFilesIn(m_dir.Path() / "work/exp-data");
        EXPECT_EQ(records.size(), 4u) << messages;
        // The simulator notes a piece after it has sent it: wait for the last note.
        EXPECT_TRUE(
            WaitUntil([&] { return RecordsOf(ReadWholeFile(m_dir / "sent.bin")).size() == 4; }));
        // Number, order and bytes all have to agree with what the simulator noted as sent.
        EXPECT_EQ(records, RecordsOf(ReadWholeFile(m_dir / "sent.bin")));
        // The next case starts a simulator that writes to the same sent.bin, so this one is ended
        // and waited for first.
        simulator.Signal(SIGTERM);
        simulator.Wait(10s);
    }
}

TEST_F(DistInstalled, TheWindowProgramKeepsItsSettingsInTheUsersConfigurationFolder) {
    Unpack("corvinetta");
    struct Case {
        const char* name;
        bool configHomeSet;
        bool unprivileged;     // run as an operator who is not root
        const char* settings;  // below the test folder
        const char* before;    // the file before the start; null: missing
        // The whole file expected after the start. In the case with an earlier file, its two lines
        // stay first and unchanged, and the five missing keys follow in the default order;
        // com_speed is not added again, so 9600 holds.
        const char* after;
    };
    const Case cases[] = {
        {"a first start seeds the file", true, false, "config/corvinetta/corvinetta.$$$", nullptr,
         kDefaults.c_str()},
        {"unset: the home's .config", false, false, "home/.config/corvinetta/corvinetta.$$$",
         nullptr, kDefaults.c_str()},
        {"a later start keeps what is there", true, false, "config/corvinetta/corvinetta.$$$",
         ";mine\r\ncom_speed=9600\r\n",
         ";mine\r\ncom_speed=9600\r\nnet_addr=localhost\r\nnet_port=7056\r\ncom_port=COM1:\r\n"
         "stream_size=15\r\nauto_restore=0\r\n"},
        // The program's folder is root's here, as /usr/bin is: only the home is the user's.
        {"an operator who is not root", false, true, "home/.config/corvinetta/corvinetta.$$$",
         nullptr, kDefaults.c_str()},
    };
    // The operator who is not root has to pass through the test folder to reach both the program
    // and the home below it.
    chmod(m_dir.Path().c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"config", "home", "run", "work"}) {
            fs::remove_all(m_dir.Path() / folder);
            Folder(folder);
            if (c.unprivileged) {
                // Giving a folder to another user takes root's rights, so the unprivileged case
                // needs the tests to run as root. The unpacked root is not in the list and keeps
                // its owner.
                ASSERT_EQ(chown((m_dir / folder).c_str(), UnprivilegedUid(), UnprivilegedGid()), 0);
            }
        }
        const std::string settings = m_dir / c.settings;
        if (c.before != nullptr) {
            // This folder is made after the ownership was handed over. A new case with both an
            // earlier file and an unprivileged user would have to hand over this folder and the
            // file as well.
            fs::create_directories(fs::path(settings).parent_path());
            WriteWholeFile(settings, c.before);
        }
        auto environment = BaseEnvironment();
        environment["QT_QPA_PLATFORM"] = "offscreen";
        environment["HOME"] = m_dir / "home";
        environment["XDG_RUNTIME_DIR"] = m_dir / "run";
        // The XDG specification wants the runtime folder open to its owner alone, and Qt checks
        // this.
        chmod((m_dir / "run").c_str(), 0700);
        // Without the variable the program has to fall back on .config in HOME, which is where
        // those cases look for the file.
        if (c.configHomeSet) {
            environment["XDG_CONFIG_HOME"] = m_dir / "config";
        }
        CChild program({Installed("usr/bin/corvinetta")}, m_dir / "work", environment,
                       c.unprivileged);
        // The program writes the file at some moment after its start, so the contents are polled
        // for rather than read once.
        EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(settings) == c.after; }))
            << ReadWholeFile(settings);
        EXPECT_TRUE(program.Running());
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
        // Read again after the end, because a save on the way out could still have changed the
        // file.
        EXPECT_EQ(ReadWholeFile(settings), c.after);
        EXPECT_FALSE(fs::exists(Installed("usr/bin/settings"))) << "beside the program";
        EXPECT_FALSE(fs::exists(m_dir / "work/settings"));
    }
}

// The unit of the package, as an instance whose command is the unpacked one: systemd's own
// check takes every line without a word, and its exposure score, offline, is 1.0 or less.
TEST_F(DistInstalled, TheCaptureUnitPassesVerifyAndIsSandboxedToAnExposureOfOneOrLess) {
    Unpack("corvinetta-capture");
    std::string unit =
        ReadWholeFile(Installed("usr/lib/systemd/system/corvinetta-capture@.service"));
    // The blank at the end makes the match cover the whole program name. It is put back with the
    // new path, so the arguments after it stay as the unit has them.
    const std::string command = "ExecStart=/usr/bin/corvinetta-capture ";
    const size_t at = unit.find(command);
    ASSERT_NE(at, std::string::npos) << unit;
    // systemd-analyze verify also checks that the command exists and can be run, and on the test
    // machine that holds for the unpacked copy, not for /usr/bin.
    unit.replace(at, command.size(), "ExecStart=" + Installed("usr/bin/corvinetta-capture") + " ");
    // The instance name "lab1" in the file name gives the template's specifiers a value to be
    // resolved with.
    const std::string instance = Folder("units") + "/corvinetta-capture@lab1.service";
    WriteWholeFile(instance, unit);

    const CommandResult verified =
        RunCommand("systemd-analyze verify --man=no " + Quoted(instance));
    // verify may warn and still end with 0, so the status alone is not enough and the output has
    // to be empty too.
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, "") << "every line of the unit is taken without a warning";

    const CommandResult security =
        RunCommand("systemd-analyze security --offline=yes --no-pager " + Quoted(instance));
    std::smatch found;
    ASSERT_TRUE(std::regex_search(security.output, found,
                                  std::regex("Overall exposure level for [^:]+: ([0-9.]+)")))
        << security.output;
    EXPECT_LE(std::stod(found[1]), 1.0) << security.output;
}

// The maintainer scripts of the capture package, run as dpkg runs them, with systemctl,
// deb-systemd-invoke and systemd-sysusers replaced by ones that note their calls, and
// /run/systemd/system there (systemd runs) or not, in a mount namespace of their own.
class DistMaintainerScripts : public DistInstalled {
protected:
    void SetUp() override {
        const std::string tools = Folder("tools");
        for (const char* tool : {"systemctl", "deb-systemd-invoke", "systemd-sysusers"}) {
            WriteWholeFile(tools + "/" + tool,
                           std::string("#!/bin/sh\necho \"") + tool + " $*\" >> " +
                               Quoted(m_dir / "calls") +
                               "\ncase \"$*\" in *list-units*)\n"
                               "  echo 'corvinetta-capture@lab1.service loaded active running x'\n"
                               "  echo '\xe2\x97\x8f corvinetta-capture@lab\\\\x2d2.service loaded "
                               "activating auto-restart y' ;;\nesac\n");
            // The scripts find the tools through PATH, which passes over files that are not
            // executable.
            chmod((tools + "/" + tool).c_str(), 0755);
        }
        // Extracts the control files, the maintainer scripts among them, which unpacking the file
        // tree leaves out.
        const CommandResult control =
            RunCommand("dpkg-deb -e " + Quoted(PackageFile("corvinetta-capture")) + " " +
                       Quoted(m_dir / "control"));
        ASSERT_EQ(control.status, 0) << control.output;
    }
    // The calls the script made, one a line.
    std::string Run(const std::string& script, const std::string& arguments, bool systemdRuns,
                    const std::string& dpkgRoot = "") {
        fs::remove(m_dir / "calls");
        // The empty tmpfs hides the machine's own /run, so whether systemd seems to run depends on
        // systemdRuns alone. The steps are joined by "&&": if the mount fails, the script is not
        // run and the status shows it. The arguments stay unquoted so that "configure 1.9" arrives
        // as two.
        const std::string inside = std::string("mount -t tmpfs corvinetta-run /run && ") +
                                   (systemdRuns ? "mkdir -p /run/systemd/system && " : "") +
                                   "PATH=" + Quoted(m_dir / "tools") + ":/usr/bin:/bin " +
                                   (dpkgRoot.empty() ? "" : "DPKG_ROOT=" + Quoted(dpkgRoot) + " ") +
                                   "sh " + Quoted(m_dir / ("control/" + script)) + " " + arguments;
        // Private propagation keeps the mount over /run inside this namespace; the machine's /run
        // is untouched, and the mount goes when the last process in it ends.
        const CommandResult result =
            RunCommand("unshare --mount --propagation private sh -c " + Quoted(inside));
        EXPECT_EQ(result.status, 0) << script << " " << arguments << "\n" << result.output;
        return ReadWholeFile(m_dir / "calls");
    }
};

TEST_F(DistMaintainerScripts, ReloadStopAndRestartTheInstancesAsDpkgAsks) {
    const std::string sysusers = "systemd-sysusers /usr/lib/sysusers.d/corvinetta.conf\n";
    const std::string reload = "systemctl --system daemon-reload\n";
    const std::string forgetFailed =
        "deb-systemd-invoke reset-failed corvinetta-capture@*.service\n";
    const std::string listRunning =
        "systemctl list-units --no-legend --plain --state=active,activating,reloading "
        "corvinetta-capture@*.service\n";
    // A removal asks for all loaded instances, while an upgrade asks for those in a running state,
    // so that an instance stopped by the administrator is not started by the upgrade.
    const std::string listLoaded =
        "systemctl list-units --no-legend --plain --all corvinetta-capture@*.service\n";
    struct Case {
        const char* name;
        const char* script;
        const char* arguments;
        bool systemdRuns;
        std::string calls;
    };
    // dpkg passes postinst the version configured before as a second argument. "configure" alone
    // therefore stands for a first install and "configure 1.9" for an upgrade, and only the latter
    // may restart anything.
    const Case cases[] = {
        {"a first install makes the user and reloads; it starts nothing", "postinst", "configure",
         true, sysusers + reload},
        {"an upgrade restarts what runs", "postinst", "configure 1.9", true,
         sysusers + reload + listRunning +
             "deb-systemd-invoke restart corvinetta-capture@lab1.service\n"
             "deb-systemd-invoke restart corvinetta-capture@lab\\x2d2.service\n"},
        {"without systemd only the user", "postinst", "configure 1.9", false, sysusers},
        {"a removal stops every instance", "prerm", "remove", true,
         listLoaded + "deb-systemd-invoke stop corvinetta-capture@lab1.service\n"
                      "deb-systemd-invoke stop corvinetta-capture@lab\\x2d2.service\n"},
        {"an upgrade leaves them running", "prerm", "upgrade 2.0", true, ""},
        {"after the removal a reload, and the failed instances forgotten", "postrm", "remove", true,
         reload + forgetFailed},
        {"after the purge the same", "postrm", "purge", true, reload + forgetFailed},
        {"no reload without systemd", "postrm", "remove", false, ""},
        {"nothing for an upgrade", "postrm", "upgrade 2.0", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as one text, so the order counts: the reload has to come before the restarts,
        // or systemd would restart the instances from the unit it had loaded earlier.
        EXPECT_EQ(Run(c.script, c.arguments, c.systemdRuns), c.calls);
    }
}

// A purge takes away the settings folder and the records' folder where they are empty, and
// nothing an administrator or a capture left in them.
TEST_F(DistMaintainerScripts, PurgeRemovesTheFoldersOnlyWhereTheyAreEmpty) {
    const fs::path root = m_dir.Path() / "target";
    fs::create_directories(root / "etc/corvinetta");
    fs::create_directories(root / "var/lib/corvinetta/lab1/exp-data");
    fs::create_directories(root / "var/lib/corvinetta/lab2/exp-data");
    // lab1 holds a record while lab2 has nothing but an empty exp-data, so one purge has to keep
    // the first and clear the second, inner folder included.
    WriteWholeFile((root / "var/lib/corvinetta/lab1/exp-data/OP-5.txt").string(), "record\r\n");
    EXPECT_EQ(Run("postrm", "purge", true, root.string()), "") << "another root: no reload";
    EXPECT_FALSE(fs::exists(root / "etc/corvinetta"));
    EXPECT_FALSE(fs::exists(root / "var/lib/corvinetta/lab2"));
    EXPECT_EQ(ReadWholeFile((root / "var/lib/corvinetta/lab1/exp-data/OP-5.txt").string()),
              "record\r\n");

    // Now the other way round: the settings folder holds a file and the records' folder is empty,
    // which shows that each is judged by itself.
    fs::create_directories(root / "etc/corvinetta");
    WriteWholeFile((root / "etc/corvinetta/lab1.conf").string(), "PORT=/dev/ttyUSB0\n");
    fs::remove_all(root / "var/lib/corvinetta");
    fs::create_directories(root / "var/lib/corvinetta");
    Run("postrm", "purge", true, root.string());
    EXPECT_EQ(ReadWholeFile((root / "etc/corvinetta/lab1.conf").string()), "PORT=/dev/ttyUSB0\n");
    EXPECT_FALSE(fs::exists(root / "var/lib/corvinetta"));
    // var/lib is empty by now, so a removal that climbed on to empty parents would have taken it
    // too.
    EXPECT_TRUE(fs::exists(root / "var/lib")) << "only its own folder";
}

}  // namespace
