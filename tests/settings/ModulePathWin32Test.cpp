// The program's folder on Windows.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "system/ModulePath.h"

namespace {

std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

struct SplitCase {
    const char* name;
    const char* path;
    int result;
    // Plays no part when result is 0, so the empty strings in those rows are only placeholders.
    const char* folder;
    const char* file;
};

// Whichever separator comes last ends the folder, and the ones before it stay as written:
// C:\tools/bin\corvinetta.exe gives C:\tools/bin and corvinetta.exe.
TEST(ModulePathWin32, SplitsAtTheLastSeparatorOfEitherKind) {
    static const SplitCase cases[] = {
        {"the system's form", "C:\\Program Files\\corvinetta\\corvinetta.exe", 1,
         "C:\\Program Files\\corvinetta", "corvinetta.exe"},
        {"forward slashes", "C:/tools/corvinetta.exe", 1, "C:/tools", "corvinetta.exe"},
        {"mixed, the last one counts", "C:\\tools/bin\\corvinetta.exe", 1, "C:\\tools/bin",
         "corvinetta.exe"},
        {"a network share", "\\\\server\\share\\corvinetta.exe", 1, "\\\\server\\share",
         "corvinetta.exe"},
        {"no separator", "corvinetta.exe", 0, "", ""},
        {"null", nullptr, 0, "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        CModulePath module;
        module.SplitFrom("C:\\stale\\name.exe");  // a failed split must not keep it
        EXPECT_EQ(module.SplitFrom(c.path), c.result);
        EXPECT_EQ(module.IsResolved(), c.result == 1);
        // Checked for failed splits too: the name must then be empty, not the name.exe left by the
        // split before.
        EXPECT_EQ(Str(module.FileName()), c.file);
        if (c.result == 1) {  // unresolved, Directory() would ask the system
            EXPECT_EQ(Str(module.Directory()), c.folder);
        }
    }
}

TEST(ModulePathWin32, DirectoryIsTheRunningProgramsFolder) {
    CModulePath module;
    // Asking for the folder makes the object find the running program, so this call must precede
    // IsResolved() and FileName().
    const std::string folder = Str(module.Directory());
    ASSERT_TRUE(module.IsResolved());
    EXPECT_EQ(Str(module.FileName()), "settings_tests.exe");
    // Directory() returns no trailing separator, so one is put between the parts before looking
    // for the file.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "\\" + Str(module.FileName())));
}

}  // namespace
