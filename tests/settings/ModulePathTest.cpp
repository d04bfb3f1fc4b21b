/*
 * Checks how CModulePath cuts a path into a folder and a file name, and that it finds the running
 * program without being given a path. The first test feeds literal paths to SplitFrom and reads
 * the parts back. The second never calls SplitFrom, so Directory() has to ask the system, and the
 * answer is compared with /proc/self/exe by file identity.
 */
#include "system/ModulePath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

struct SplitCase {
    const char* name;
    const char* path;
    int result;
    // Compared only where result is 1; after a failed split Directory() would look up the running
    // program instead of giving an empty folder.
    const char* folder;
    const char* file;
};

TEST(ModulePath, SplitsAtTheLastSlash) {
    static const SplitCase cases[] = {
        {"an ordinary path", "/opt/corvinetta/bin/corvinetta", 1, "/opt/corvinetta/bin",
         "corvinetta"},
        {"a program in the root", "/corvinetta", 1, "", "corvinetta"},
        {"a replaced program", "/opt/corv/corvinetta (deleted)", 1, "/opt/corv",
         "corvinetta (deleted)"},
        {"a trailing slash", "/opt/corv/", 1, "/opt/corv", ""},
        {"no slash", "corvinetta", 0, "", ""},
        {"empty", "", 0, "", ""},
        {"null", nullptr, 0, "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        CModulePath module;
        module.SplitFrom("/stale/folder/name");  // a failed split must not keep it
        EXPECT_EQ(module.SplitFrom(c.path), c.result);
        EXPECT_EQ(module.IsResolved(), c.result == 1);
        EXPECT_EQ(Str(module.FileName()), c.file);
        if (c.result == 1) {
            EXPECT_EQ(Str(module.Directory()), c.folder);  // no second look at the system
        }
    }
}

TEST(ModulePath, DirectoryIsTheRunningProgramsFolder) {
    CModulePath module;
    // Directory() has to come before FileName(), because it does the lookup that fills in the
    // name.
    const std::string folder = Str(module.Directory());
    ASSERT_TRUE(module.IsResolved());
    EXPECT_EQ(Str(module.FileName()), "settings_tests");
    // The folder and the name together are the very file that runs.
    struct stat running {};
    struct stat named {};
    ASSERT_EQ(stat("/proc/self/exe", &running), 0);
    ASSERT_EQ(stat((folder + "/" + Str(module.FileName())).c_str(), &named), 0);
    // An inode number is unique only within one device, so st_dev is compared as well.
    EXPECT_EQ(running.st_ino, named.st_ino);
    EXPECT_EQ(running.st_dev, named.st_dev);
}

}  // namespace
