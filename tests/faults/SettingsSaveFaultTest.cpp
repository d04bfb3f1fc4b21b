// Saving the settings interrupted at every step: each file call that a save makes is failed
// in turn (through the seam), with a device error, a full disk and an interrupted call. After
// every one the file holds the old content or the new, whole; the result says which; no
// temporary file is left; and the next save goes through. Failing to keep the owner or the
// mode still saves.

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "FaultSupport.h"
#include "system/DataFile.h"
#include "system/FileCallsPosix.h"
#include "settings/SettingsFile.h"

namespace {

using namespace faults;

// Counts the file calls and fails the one whose turn it is.
struct CSweep {
    static inline FileSystemCalls s_real;
    static inline bool s_counting = false;
    static inline int s_calls = 0;
    static inline int s_failAt = -1;
    static inline int s_errno = EIO;
    static inline std::vector<std::string> s_kinds;

    static bool FailsNow(const char* kind) {
        if (!s_counting) {
            return false;
        }
        s_kinds.push_back(kind);
        return s_calls++ == s_failAt;
    }
    static void Begin(int failAt, int error) {
        s_counting = true;
        s_calls = 0;
        s_failAt = failAt;
        s_errno = error;
        s_kinds.clear();
    }
    static void End() { s_counting = false; }
};

template <auto Field>
struct CSweptCall;

template <class Result, class... Args, Result (*FileSystemCalls::*Field)(Args...)>
struct CSweptCall<Field> {
    static inline const char* s_kind = "";
    static Result Call(Args... args) {
        if (!CSweep::FailsNow(s_kind)) {
            return (CSweep::s_real.*Field)(args...);
        }
        if (std::strcmp(s_kind, "close") == 0 || std::strcmp(s_kind, "closedir") == 0) {
            (CSweep::s_real.*Field)(args...);  // a failed close lets go of the descriptor too
        }
        errno = CSweep::s_errno;
        if constexpr (std::is_pointer_v<Result>) {
            return nullptr;
        } else {
            return -1;
        }
    }
};

template <auto Field>
void Sweep(FileSystemCalls& calls, const char* kind) {
    CSweptCall<Field>::s_kind = kind;
    calls.*Field = &CSweptCall<Field>::Call;
}

void SweepEveryCall(FileSystemCalls& calls) {
    CSweep::s_real = calls;
    Sweep<&FileSystemCalls::open>(calls, "open");
    Sweep<&FileSystemCalls::read>(calls, "read");
    Sweep<&FileSystemCalls::write>(calls, "write");
    Sweep<&FileSystemCalls::fsync>(calls, "fsync");
    Sweep<&FileSystemCalls::ftruncate>(calls, "ftruncate");
    Sweep<&FileSystemCalls::close>(calls, "close");
    Sweep<&FileSystemCalls::flock>(calls, "flock");
    Sweep<&FileSystemCalls::rename>(calls, "rename");
    Sweep<&FileSystemCalls::renameNoReplace>(calls, "renameNoReplace");
    Sweep<&FileSystemCalls::linkat>(calls, "linkat");
    Sweep<&FileSystemCalls::unlink>(calls, "unlink");
    Sweep<&FileSystemCalls::unlinkat>(calls, "unlinkat");
    Sweep<&FileSystemCalls::chmod>(calls, "chmod");
    Sweep<&FileSystemCalls::mkdir>(calls, "mkdir");
    Sweep<&FileSystemCalls::stat>(calls, "stat");
    Sweep<&FileSystemCalls::lstat>(calls, "lstat");
    Sweep<&FileSystemCalls::opendir>(calls, "opendir");
    Sweep<&FileSystemCalls::readdir>(calls, "readdir");
    Sweep<&FileSystemCalls::closedir>(calls, "closedir");
    Sweep<&FileSystemCalls::fstat>(calls, "fstat");
    Sweep<&FileSystemCalls::fchown>(calls, "fchown");
    Sweep<&FileSystemCalls::fchmod>(calls, "fchmod");
}

const std::string kOld = "com_port=COM1:\r\ncom_speed=57600\r\n;old comment\r\n";
const std::string kNew = "com_port=COM7:\r\ncom_speed=57600\r\n;old comment\r\n";

std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A store bound to a file with the old content and changed to the new; the save is the
// caller's.
struct CChangedStore {
    explicit CChangedStore(const CTempDir& dir) : path(dir / "corvinetta.$$$") {
        WriteWholeFile(path, kOld);
        EXPECT_NE(store.Load(CByteString(path.c_str())), 0u);
        EXPECT_EQ(store.Set(kKeyComPort, CTypedValue("COM7:")), 1);
    }
    std::string path;
    CSettingsFile store;
};

struct SweepCase {
    const char* name;
    int error;
};

// The kinds of the file calls a clean save makes, in order.
std::vector<std::string> StepsOfASave() {
    CTempDir dir;
    CChangedStore changed(dir);
    CSweep::Begin(-1, 0);
    EXPECT_EQ(changed.store.Save(), 1);
    CSweep::End();
    EXPECT_EQ(ReadWholeFile(changed.path), kNew);
    return CSweep::s_kinds;
}

// Fails, in turn, each step of a save that the filter picks, with each error.
void SweepSaveSteps(const std::function<bool(const std::string& kind)>& picked) {
    CFileCallsOverride seam;
    SweepEveryCall(seam.Calls());
    const std::vector<std::string> steps = StepsOfASave();
    ASSERT_GE(steps.size(), 4u) << "a save makes at least open, write, close and rename";

    const SweepCase cases[] = {
        {"device error", EIO}, {"disk full", ENOSPC}, {"interrupted", EINTR}};
    for (const SweepCase& c : cases) {
        for (size_t step = 0; step < steps.size(); ++step) {
            if (!picked(steps[step])) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + " at step " + std::to_string(step) + ", " +
                         steps[step]);
            CTempDir dir;
            CChangedStore changed(dir);
            CSweep::Begin(static_cast<int>(step), c.error);
            const int saved = changed.store.Save();
            CSweep::End();

            const std::string onDisk = ReadWholeFile(changed.path);
            EXPECT_EQ(onDisk, saved ? kNew : kOld) << "the result does not say what is on disk";
            EXPECT_EQ(EntriesOf(dir.Path().string()), std::vector<std::string>{"corvinetta.$$$"});
            // Reads and writes cut short by a signal are taken up again.
            if (c.error == EINTR && (steps[step] == "write" || steps[step] == "read")) {
                EXPECT_EQ(saved, 1);
            }
            // An owner or a mode that cannot be kept is no reason to keep the old content.
            if (steps[step] == "fchown" || steps[step] == "fchmod") {
                EXPECT_EQ(saved, 1);
            }
            EXPECT_EQ(changed.store.Save(), 1);
            EXPECT_EQ(ReadWholeFile(changed.path), kNew);
        }
    }
}

TEST(SettingsSaveFaultTest, SaveFailedAtEveryStepLeavesTheOldOrTheNewFileAndNoTemporary) {
    SweepSaveSteps([](const std::string& kind) { return kind != "flock"; });
}

// A refused lock on the new temporary file must not leave that file in the folder.
TEST(SettingsSaveFaultTest, SaveWhoseFileCannotBeLockedLeavesNoTemporary) {
    SweepSaveSteps([](const std::string& kind) { return kind == "flock"; });
}

}  // namespace
