/*
 * Checks how the program reads its command line and derives its own name, by running tables of
 * inputs through IsAutoStart, IsVersionQuery, IsHelpQuery and ApplicationNameFrom. Each test loops
 * over its own rows and shares no fixture with the others. A failed EXPECT does not stop the loop,
 * so the later rows still run, and the trace tells which row failed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/CaptureApp.h"

namespace {

TEST(CommandLineTest, OnlyExactlyAutoAfterTheProgramNameConnects) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        bool connects;
    };
    // The program name counts as an argument, so the accepted row has a count of 2; an empty
    // string after the switch makes it 3 and must be refused.
    const std::vector<Case> cases = {
        {"the switch", {"corvinetta", "-auto"}, true},
        {"nothing", {"corvinetta"}, false},
        {"a second argument", {"corvinetta", "-auto", "x"}, false},
        {"a trailing blank", {"corvinetta", "-auto "}, false},
        {"an empty argument after it", {"corvinetta", "-auto", ""}, false},
        {"capitals", {"corvinetta", "-AUTO"}, false},
        {"a slash", {"corvinetta", "/auto"}, false},
        {"split in two", {"corvinetta", "-au", "to"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike the argv of main, the vector has no null pointer after its last element, so the
        // callee must stay within the count.
        EXPECT_EQ(IsAutoStart(static_cast<int>(c.arguments.size()), c.arguments.data()),
                  c.connects);
    }
}

TEST(CommandLineTest, OnlyALoneVersionOptionAsksForTheVersion) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        bool asks;
    };
    // Beside -auto the option no longer counts, although it is spelled correctly.
    const std::vector<Case> cases = {
        {"the option", {"corvinetta", "--version"}, true},
        {"nothing", {"corvinetta"}, false},
        {"with -auto", {"corvinetta", "-auto", "--version"}, false},
        {"one hyphen", {"corvinetta", "-version"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsVersionQuery(static_cast<int>(c.arguments.size()), c.arguments.data()), c.asks);
    }
}

TEST(CommandLineTest, OnlyALoneHelpOptionAsksForTheUsage) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        bool asks;
    };
    const std::vector<Case> cases = {
        {"the long option", {"corvinetta", "--help"}, true},
        {"the short option", {"corvinetta", "-h"}, true},
        {"nothing", {"corvinetta"}, false},
        {"with -auto", {"corvinetta", "-auto", "--help"}, false},
        {"one hyphen", {"corvinetta", "-help"}, false},
        {"a Windows slash", {"corvinetta", "/?"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsHelpQuery(static_cast<int>(c.arguments.size()), c.arguments.data()), c.asks);
    }
}

TEST(CommandLineTest, TheApplicationNameIsTheProgramFileWithoutFolderAndExtension) {
    struct Case {
        const char* path;
        const char* name;
    };
    // Only the last dot of the file name starts an extension: name.tar.gz keeps name.tar. A dot in
    // a folder, as in /a.b/, or at the start of the name cuts nothing.
    const Case cases[] = {
        {"/opt/corvinetta/corvinetta", "corvinetta"},
        {"corvinetta", "corvinetta"},
        {"/usr/bin/corvinetta.bin", "corvinetta"},
        {"/a.b/corvinetta", "corvinetta"},
        {"/tmp/.hidden", ".hidden"},
        {"/tmp/name.tar.gz", "name.tar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // STREQ compares the characters; EXPECT_EQ would compare the two pointers.
        EXPECT_STREQ(ApplicationNameFrom(c.path).Text(), c.name);
    }
}

}  // namespace
