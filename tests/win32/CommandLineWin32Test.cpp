// The start's command line as Windows gives it: a program path with either separator.
#include <gtest/gtest.h>

#include "app/CaptureApp.h"

namespace {

TEST(CommandLineWin32, TheApplicationNameLeavesTheFolderOfEitherSeparatorOut) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Program Files\\corvinetta\\corvinetta.exe", "corvinetta"},
        {"C:\\tools/lab.d\\lab1.exe", "lab1"},
        {"C:/tools/corvinetta.exe", "corvinetta"},
        {"\\\\server\\share\\corvinetta.exe", "corvinetta"},
        {".\\corvinetta", "corvinetta"},
        {"corvinetta.exe", "corvinetta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(ApplicationNameFrom(c.path).Text(), c.name);
    }
}

}  // namespace
