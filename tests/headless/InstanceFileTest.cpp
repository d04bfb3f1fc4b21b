// The line's file of a Windows service: what --install writes from the options, read back
// into the command's arguments, gives the same options; the file as an operator may edit it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/InstanceFile.h"
#include "headless/Options.h"

namespace {

// Gives the options the real parser makes of these arguments. The program's name goes in front
// because argv[0] is not an option. A refusal fails the test without stopping it, so the options
// come back even then.
CaptureOptions Parsed(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "corvinetta-capture");
    // These pointers lead into the strings of arguments, so nothing may be added to that vector
    // from here on: a reallocation would leave them dangling.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // The closing null is not counted: the parser is given arguments.size(), one less than argv
    // holds.
    argv.push_back(nullptr);
    CaptureOptions options;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(arguments.size()), argv.data(), options, error),
              OptionsResult::Run)
        << error;
    return options;
}

// The two ends are compared as parsed options, not as words, because the spelling may change on
// the way: "--port", "COM3" comes back as "--port=COM3".
TEST(InstanceFile, WhatAnInstallWritesReadsBackAsTheSameOptions) {
    // Among these are a pause of 0, which must not be lost as if it were unset, and a folder with
    // blanks, which must come back as one argument.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "COM3"},
        {"--port", "\\\\.\\COM12", "--speed", "115200", "--pause", "0"},
        {"--port=COM3:", "--records", "D:\\Line Records\\lab 1", "--verbose", "--once"},
        {"--port", "COM4", "--data-bits", "7", "--parity", "even", "--stop-bits", "2", "--flow",
         "none"},
    };
    for (const auto& given : cases) {
        SCOPED_TRACE(given[0] + " " + given[1]);
        const CaptureOptions options = Parsed(given);
        std::string text;
        std::string error;
        ASSERT_EQ(InstanceFileText(options, "the line", text, error), 1) << error;
        EXPECT_EQ(text.rfind("# the line\r\n", 0), 0u) << text;
        std::vector<std::string> arguments;
        ASSERT_EQ(InstanceArguments(text, arguments, error), 1) << error;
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
    // Parsed expects the option parser to accept all three, so the refusal has to come from
    // InstanceFileText itself.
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
    // The text mixes LF and CR LF, blanks around a key and its equals sign, both kinds of quotes
    // and both comment signs, and its last line has no line end.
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
    // The arguments keep the order of the file's lines. OPTIONS is split at its run of blanks into
    // two words, and the commented PAUSE gives none.
    EXPECT_EQ(arguments, (std::vector<std::string>{"--port=COM7", "--speed=9600", "--verbose",
                                                   "--once", "--records=D:\\records"}));
}

TEST(InstanceFile, RefusesALineOfNoKeyAndAKeyOfNoMeaning) {
    const struct {
        const char* text;
        const char* said;
    } cases[] = {
        {"PORT=COM3\nSPEDE=9600\n", "line 2: unknown key SPEDE"},
        {"PORT=COM3\n\nCOM4\n", "line 3 is no KEY=value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments;
        std::string error;
        EXPECT_EQ(InstanceArguments(c.text, arguments, error), 0) << c.text;
        EXPECT_EQ(error, c.said);
    }
}

}  // namespace
