// The line's file of a Windows service: what --install writes from the options, read back
// into the command's arguments, gives the same options; the file as an operator may edit it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "headless/InstanceFile.h"
#include "headless/Options.h"
#include "settings/SettingsFile.h"

namespace {

// Turns a list of arguments into options through ParseOptions, as the command itself would get
// them. The list is taken by value because argv needs writable strings that live through the call,
// and the program's name goes in before any pointer is taken, since inserting moves the strings.
// The check is an EXPECT because an ASSERT cannot return from a function that gives back a value.
CaptureOptions Parsed(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "corvinetta-capture");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // As for main, argv ends in a null pointer that the count leaves out: the count is taken from
    // arguments, not from argv.
    argv.push_back(nullptr);
    CaptureOptions options;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(arguments.size()), argv.data(), options, error),
              OptionsResult::Run)
        << error;
    return options;
}

TEST(InstanceFile, WhatAnInstallWritesReadsBackAsTheSameOptions) {
    // Both spellings of an option, "--port X" and "--port=X", a path with a blank in it, and
    // switches without a value.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "COM3"},
        {"--port", "\\\\.\\COM12", "--speed", "115200", "--pause", "0"},
        {"--port=COM3:", "--records", "D:\\Line Records\\lab 1", "--verbose", "--once"},
        {"--port", "COM4", "--data-bits", "7", "--parity", "even", "--stop-bits", "2", "--flow",
         "none"},
    };
    for (const auto& given : cases) {
        // Every case needs at least two words, since the first two name it in a failure.
        SCOPED_TRACE(given[0] + " " + given[1]);
        const CaptureOptions options = Parsed(given);
        std::string text;
        std::string error;
        ASSERT_EQ(InstanceFileText(options, "the line", text, error), 1) << error;
        // A search from position 0 that must match there: the note given to InstanceFileText is
        // the file's first line, as a comment ending in CR LF.
        EXPECT_EQ(text.rfind("# the line\r\n", 0), 0u) << text;
        std::vector<std::string> arguments;
        ASSERT_EQ(InstanceArguments(text, arguments, error), 1) << error;
        // The options are compared, not the arguments: "--port COM3" comes back as "--port=COM3",
        // equal in meaning but not in words. Parsed adds the program's name, which
        // InstanceArguments does not give.
        const CaptureOptions read = Parsed(arguments);
        EXPECT_EQ(read.port, options.port);
        EXPECT_EQ(read.speed, options.speed);
        EXPECT_EQ(read.pause, options.pause);
        EXPECT_EQ(read.records, options.records);
        EXPECT_EQ(read.verbose, options.verbose);
        EXPECT_EQ(read.once, options.once);
        EXPECT_EQ(read.dataBits, options.dataBits);
        EXPECT_EQ(read.parity, options.parity);
        EXPECT_EQ(read.stopBits, options.stopBits);
        EXPECT_EQ(read.flow, options.flow);
    }
}

TEST(InstanceFile, WritesOnlyTheKeysGiven) {
    std::string text;
    std::string error;
    ASSERT_EQ(InstanceFileText(Parsed({"--port", "COM3", "--speed", "9600"}), "x", text, error), 1);
    EXPECT_EQ(text, "# x\r\nPORT=COM3\r\nSPEED=9600\r\n");
}

// A value with a line end would end its key and start another: the port's line would name
// a records folder of the caller's choosing.
TEST(InstanceFile, RefusesWhatWouldNotReadBackAsGiven) {
    // Parsed expects the command line to take each of these, so the refusal has to come from
    // InstanceFileText.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "COM3\r\nRECORDS=C:\\Windows"},
        {"--port", "COM3", "--records", "a\tb"},
        {"--port", "COM3", "--settings", "lab.$$$"},
    };
    for (const auto& given : cases) {
        SCOPED_TRACE(given.back());
        std::string text;
        std::string error;
        EXPECT_EQ(InstanceFileText(Parsed(given), "x", text, error), 0);
        EXPECT_FALSE(error.empty());
    }
}

TEST(InstanceFile, ReadsTheLinuxInstanceFileAsAnOperatorWritesIt) {
    // Mixes LF and CR LF, blanks around a key and its '=', both kinds of quotes and both comment
    // signs; the last line has no line end.
    const std::string text =
        "# The line of one capture service\n"
        "\n"
        "  PORT = \"COM7\"\n"
        "; a comment of Windows habit\r\n"
        "SPEED='9600'\r\n"
        "#PAUSE=15\n"
        "OPTIONS=--verbose   --once\n"
        "RECORDS=D:\\records";
    std::vector<std::string> arguments;
    std::string error;
    ASSERT_EQ(InstanceArguments(text, arguments, error), 1) << error;
    // The arguments keep the file's order, with the words of OPTIONS in the place of that key. Its
    // three blanks make no empty argument, and the commented PAUSE gives nothing.
    EXPECT_EQ(arguments, (std::vector<std::string>{"--port=COM7", "--speed=9600", "--verbose",
                                                   "--once", "--records=D:\\records"}));
}

// Notepad may save the file with a byte-order mark: it is no part of the first line.
TEST(InstanceFile, SkipsAByteOrderMark) {
    std::vector<std::string> arguments;
    std::string error;
    ASSERT_EQ(InstanceArguments("\xEF\xBB\xBFPORT=COM7\r\nSPEED=9600\r\n", arguments, error), 1)
        << error;
    EXPECT_EQ(arguments, (std::vector<std::string>{"--port=COM7", "--speed=9600"}));
    // The list still holds the two arguments of the call before, so finding it empty also shows
    // that InstanceArguments replaces what it is given. A file of comments alone is accepted.
    ASSERT_EQ(InstanceArguments("\xEF\xBB\xBF# only a comment\r\n", arguments, error), 1);
    EXPECT_TRUE(arguments.empty());
}

// Widens ASCII text only: each char becomes one two-byte unit, so 'P' is 50 00 in little-endian
// and 00 50 in big-endian. It adds no byte-order mark; a case that wants one puts it in front.
std::string Utf16(const std::string& text, bool littleEndian) {
    std::string wide;
    for (const char c : text) {
        // The braces make a string of two chars, which keeps the NUL.
        wide += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return wide;
}

TEST(InstanceFile, RefusesALineOfNoKeyAKeyOfNoMeaningAndAnEmptyValue) {
    // Blank lines and comments count in the line numbers, and quoted blanks count as empty. The
    // text is a std::string because some cases hold NULs; the last gives its length, 12, or it
    // would end at its NUL.
    const struct {
        std::string text;
        const char* said;
    } cases[] = {
        {"PORT=COM3\nSPEDE=9600\n", "line 2: unknown key SPEDE"},
        {"PORT=COM3\n\nCOM4\n", "line 3 is no KEY=value"},
        {"PORT=\n", "line 1: PORT is empty"},
        {"# the line\r\nPORT = \"  \" \r\n", "line 2: PORT is empty"},
        {"PORT=COM3\nSPEED=''\n", "line 2: SPEED is empty"},
        // Notepad's "Unicode" and "Unicode big endian", with their marks and without.
        {"\xFF\xFE" + Utf16("PORT=COM3\r\n", true),
         "the file is in UTF-16 (little-endian); save it as UTF-8"},
        {"\xFE\xFF" + Utf16("PORT=COM3\r\n", false),
         "the file is in UTF-16 (big-endian); save it as UTF-8"},
        {Utf16("PORT=COM3\r\n", true), "the file is in UTF-16 (little-endian); save it as UTF-8"},
        {Utf16("PORT=COM3\r\n", false), "the file is in UTF-16 (big-endian); save it as UTF-8"},
        {std::string("PORT=COM3\n\0\n", 12), "the file holds NUL bytes: save it as UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> arguments;
        std::string error;
        EXPECT_EQ(InstanceArguments(c.text, arguments, error), 0);
        EXPECT_EQ(error, c.said);
    }
}

// OPTIONS with no words gives no arguments: nothing is missing.
TEST(InstanceFile, AnEmptyOptionsKeyGivesNothing) {
    std::vector<std::string> arguments;
    std::string error;
    ASSERT_EQ(InstanceArguments("PORT=COM3\nOPTIONS=\n", arguments, error), 1) << error;
    EXPECT_EQ(arguments, std::vector<std::string>{"--port=COM3"});
}

// Read as a settings file is: a regular file of at most 1 MiB, its bytes as they are.
TEST(InstanceFile, ReadsOnlyARegularFileOfAtMostOneMebibyte) {
    CTempDir dir;
    // "PORT=COM3\r\n" is 11 bytes, so the semicolons fill the file to exactly the limit;
    // larger.conf is one byte over.
    const std::string largest =
        "PORT=COM3\r\n" + std::string(CSettingsFile::kMaxFileBytes - 11, ';');
    WriteWholeFile(dir / "largest.conf", largest);
    WriteWholeFile(dir / "larger.conf", largest + ";");
    std::string text;
    std::string error;
    ASSERT_EQ(ReadInstanceFile(CByteString((dir / "largest.conf").c_str()), text, error), 1)
        << error;
    EXPECT_EQ(text, largest);
    // The message carries the reason alone, without the path.
    const struct {
        std::string path;
        const char* said;
    } refused[] = {
        {dir / "larger.conf", "larger than 1048576 bytes"},
        {dir.Path().string(), "not a regular file"},
        {dir / "absent.conf", "No such file or directory"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ReadInstanceFile(CByteString(c.path.c_str()), text, error), 0);
        EXPECT_EQ(error, c.said);
    }
}

// The name becomes a service's, a folder's and a file's: what Windows cannot make of it is
// refused before anything is made.
TEST(InstanceFile, AServiceNameIsOneWindowsCanGiveAFileAndAFolder) {
    // Near misses of the device names: a longer word, two digits, no digit, or a letter after the
    // digit. Only a whole name is refused.
    for (const char* name :
         {"lab1", "Line_2", "a", "x-", "CONSOLE", "NULL", "COM10", "LPT", "AUXa", "com", "COM1x"}) {
        EXPECT_EQ(ServiceNameProblem("--install", name), "") << name;
    }
    EXPECT_EQ(ServiceNameProblem("--install", std::string(64, 'n')), "");
    const std::string badCharacters =
        "--install needs a NAME of 1 to 64 letters, digits, '-' and '_', not beginning with '-'";
    // "CON.txt" fails by its dot, so it gets the message about characters, not the one about
    // devices. The last name shows that only ASCII letters count.
    for (const std::string& name :
         {std::string(), std::string(65, 'n'), std::string("-lab"), std::string("../x"),
          std::string("lab.1"), std::string("CON.txt"), std::string("l a b"),
          std::string("линия")}) {
        EXPECT_EQ(ServiceNameProblem("--install", name), badCharacters) << name;
    }
    for (const char* name : {"CON", "con", "PRN", "Prn", "AUX", "aux", "NUL", "nUl", "COM0", "COM1",
                             "com9", "LPT0", "LPT1", "lpt9", "Lpt5"}) {
        // The message begins with the option passed in and repeats the name in the case it was
        // typed.
        EXPECT_EQ(ServiceNameProblem("--service", name),
                  std::string("--service: ") + name +
                      " is the name of a device in every folder of Windows (CON, PRN, AUX, NUL, "
                      "COM0 to COM9, LPT0 to LPT9, in any case); choose another NAME")
            << name;
    }
}

}  // namespace
