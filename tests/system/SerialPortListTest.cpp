// The Linux lister on a device tree of the test's own: udev's by-id links first, then the
// ttys that have a driver and hardware behind them, each with what sysfs says of it; and
// nothing under the device folder is ever opened.
#include "system/SerialPortListPosix.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FakeSerialTree.h"
#include "TempDir.h"
#include "system/FileCallsPosix.h"

namespace {

using Ports = std::vector<std::pair<std::string, std::string>>;

Ports ListedUnder(const std::string& dev, const std::string& sys) {
    Ports listed;
    for (const SerialPortEntry& entry : ListSerialPortsUnder(dev.c_str(), sys.c_str())) {
        listed.emplace_back(entry.name.Text(), entry.description.Text());
    }
    return listed;
}

// The paths opened through the file-call seam while the lister runs.
std::vector<std::string> s_opened;
int (*s_realOpen)(const char*, int, mode_t) = nullptr;

int RecordingOpen(const char* path, int flags, mode_t mode) {
    s_opened.emplace_back(path);
    return s_realOpen(path, flags, mode);
}

TEST(SerialPortListTest, ListsByIdLinksFirstThenThePortsWithHardwareByKindAndNumber) {
    CTempDir root;
    fake_serial::Build(root.Path());
    const std::string dev = root / "dev";
    CFileCallsOverride seam;
    s_opened.clear();
    s_realOpen = seam.Calls().open;
    seam.Calls().open = RecordingOpen;
    const Ports listed = ListedUnder(dev, root / "sys");
    EXPECT_EQ(listed, fake_serial::Listed(dev));
    EXPECT_FALSE(s_opened.empty()) << "sysfs attributes are read through the seam";
    for (const std::string& path : s_opened) {
        EXPECT_EQ(path.rfind(dev, 0), std::string::npos) << path << " was opened";
    }
}

TEST(SerialPortListTest, AMachineWithoutSerialPortsOrBothFoldersListsNothing) {
    CTempDir root;
    std::filesystem::create_directories(root.Path() / "dev");
    std::filesystem::create_directories(root.Path() / "sys/class/tty");
    EXPECT_TRUE(ListedUnder(root / "dev", root / "sys").empty());
    EXPECT_TRUE(ListedUnder(root / "no-dev", root / "no-sys").empty());
}

TEST(SerialPortListTest, NamesSortWithTheirNumbersAsNumbers) {
    struct Case {
        const char* left;
        const char* right;
        bool before;
    };
    const Case cases[] = {
        {"ttyS2", "ttyS10", true},  {"ttyS10", "ttyS2", false},  {"COM9", "COM10", true},
        {"ttyACM0", "ttyS0", true}, {"ttyS0", "ttyS0", false},   {"tty", "ttyS0", true},
        {"ttyS", "tty", false},     {"ttyUSB1", "ttyS1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + c.right);
        EXPECT_EQ(PortNameBefore(c.left, c.right), c.before);
    }
}

}  // namespace
