// The read-only load: a settings file read by a program that must never change it (the
// headless capture reads the window's file, and a file its user may not write).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "Unprivileged.h"
#include "system/DataFile.h"
#include "settings/SettingsFile.h"

namespace {

std::string TextOf(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

class SettingsReadOnlyTest : public ::testing::Test {
protected:
    std::string Path() const { return m_dir / "corvinetta.$$$"; }
    CTempDir m_dir;
};

TEST_F(SettingsReadOnlyTest, ReadsTheEntriesAndNeverWritesTheFile) {
    const std::string content = "com_port=COM3:\r\n;note\r\ncom_speed=9600";
    WriteWholeFile(Path(), content);
    CSettingsFile store;
    ASSERT_NE(store.LoadReadOnly(CByteString(Path().c_str())), 0u);
    EXPECT_EQ(TextOf(store.Get(kKeyComPort, ValueKind::Text).ToText()), "COM3:");
    EXPECT_EQ(store.Get(kKeyComSpeed, ValueKind::Long).AsLong(), 9600);
    store.SeedDefaults();
    EXPECT_EQ(store.Save(), 0);
    EXPECT_EQ(ReadWholeFile(Path()), content) << "not rewritten, not even in the same words";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}), 1);
    // A Load afterwards binds it for saving again, as ever.
    ASSERT_NE(store.Load(CByteString(Path().c_str())), 0u);
    EXPECT_EQ(store.Save(), 1);
}

// Neither a holder of the file nor a user without the right to write it stops the read.
TEST_F(SettingsReadOnlyTest, ReadsAFileHeldByAnotherOrNotWritable) {
    WriteWholeFile(Path(), "com_port=/dev/ttyUSB1\r\n");
    chmod(m_dir.Path().c_str(), 0755);
    chmod(Path().c_str(), 0444);
    CDataFile holder;  // the window's store holds it exclusively while it loads or saves
    ASSERT_TRUE(holder.Open(CByteString(Path().c_str()), kAccessRead, kOpenExisting, kShareNone));
    const std::string path = Path();
    EXPECT_EQ(RunUnprivileged([&path] {
                  CSettingsFile store;
                  if (store.LoadReadOnly(CByteString(path.c_str())) == 0) {
                      return 1;
                  }
                  return TextOf(store.Get(kKeyComPort, ValueKind::Text).ToText()) == "/dev/ttyUSB1"
                             ? 0
                             : 2;
              }),
              0);
}

TEST_F(SettingsReadOnlyTest, RefusesWhatIsMissingNotAFileOrTooLargeWithoutCreatingAnything) {
    const std::string folder = m_dir / "folder";
    std::filesystem::create_directory(folder);
    const std::string fifo = m_dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // an open of it would wait for a writer
    const std::string large = m_dir / "large";
    WriteWholeFile(large, std::string(CSettingsFile::kMaxFileBytes + 1, ';'));
    const struct {
        const char* name;
        std::string path;
        int reason;
    } cases[] = {
        {"missing", m_dir / "absent.$$$", ENOENT},
        {"folder", folder, EINVAL},
        {"fifo", fifo, EINVAL},
        {"too large", large, EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSettingsFile store;
        errno = 0;
        EXPECT_EQ(store.LoadReadOnly(CByteString(c.path.c_str())), 0u);
        EXPECT_EQ(errno, c.reason);
        EXPECT_FALSE(store.IsBound());
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "absent.$$$"));
}

}  // namespace
