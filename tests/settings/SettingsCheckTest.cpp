// What the programs check in the settings they read: a number with more than a number in it
// and a key given twice are told in one line each, and the settings no retry of the open can
// mend are told apart from a failure that may pass.
#include "settings/SettingsCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsFileFixture.h"

namespace {

// Gathers the warning lines that the checks hand to their callback, so that a test can compare
// text, number and order.
class SettingsCheckTest : public SettingsFileTest {
protected:
    // The callback captures this, so it may be used only while the fixture lives. Each call
    // returns a new callback, but they all append to the same m_warnings.
    SettingsWarning Warn() {
        return [this](const std::string& line) { m_warnings.push_back(line); };
    }
    std::vector<std::string> m_warnings;
};

// Reading stops at the first character that can't belong to the number, so 96OO gives 96. A number
// too large keeps its low 32 bits: 99999999999 less 23 times 4294967296 is 1215752191, and
// 2147483648 turns into -2147483648. Spaces around the value, a plus sign and leading zeros bring
// no warning.
TEST_F(SettingsCheckTest, ANumberThatHoldsMoreThanANumberIsToldAndReadAsGetReadsIt) {
    const struct {
        const char* file;
        ValueKind kind;  // None: the key is missing
        int32_t taken;
        const char* warning;  // none when null
    } cases[] = {
        {"com_speed=57600\r\n", ValueKind::Long, 57600, nullptr},
        {"com_speed = 57600 \r\n", ValueKind::Long, 57600, nullptr},
        {"com_speed=-20\r\n", ValueKind::Long, -20, nullptr},
        {"com_speed=+0057600\r\n", ValueKind::Long, 57600, nullptr},
        {"com_speed=-2147483648\r\n", ValueKind::Long, INT32_MIN, nullptr},
        {"com_speed=96OO\r\n", ValueKind::Long, 96,
         "com_speed=96OO holds text after its number; taking 96"},
        {"com_speed=9600 baud\r\n", ValueKind::Long, 9600,
         "com_speed=9600 baud holds text after its number; taking 9600"},
        {"com_speed=fast\r\n", ValueKind::Long, 0, "com_speed=fast holds no number; taking 0"},
        {"com_speed=\r\n", ValueKind::Long, 0, "com_speed= holds no number; taking 0"},
        {"com_speed=2147483648\r\n", ValueKind::Long, INT32_MIN,
         "com_speed=2147483648 is beyond a 32-bit number; taking -2147483648"},
        {"com_speed=99999999999\r\n", ValueKind::Long, 1215752191,
         "com_speed=99999999999 is beyond a 32-bit number; taking 1215752191"},
        {"com_port=COM1:\r\n", ValueKind::None, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LoadFrom(c.file);
        // The warnings pile up in the fixture, so those of the row before must go first.
        m_warnings.clear();
        const CTypedValue value = ReadWholeSetting(m_store, kKeyComSpeed, Warn());
        // An empty value still counts as a Long of 0, with a warning; only a missing key gives
        // None, and that silently.
        EXPECT_EQ(value.GetKind(), c.kind);
        EXPECT_EQ(value.AsLong(), c.taken);
        EXPECT_EQ(value.AsLong(), m_store.Get(kKeyComSpeed, ValueKind::Long).AsLong())
            << "the number every caller has always read";
        EXPECT_EQ(m_warnings, c.warning != nullptr ? std::vector<std::string>{c.warning}
                                                   : std::vector<std::string>{});
    }
    // A store that was never loaded has no keys, and reading from it must still give 0.
    CSettingsFile unbound;
    EXPECT_EQ(ReadWholeSetting(unbound, kKeyComSpeed, Warn()).AsLong(), 0);
}

// com_port stands three times in the file yet brings one warning, not one for each repeat.
TEST_F(SettingsCheckTest, AKeyGivenMoreThanOnceIsToldOnceAndTheFirstIsTaken) {
    LoadFrom(
        "com_port = /dev/ttyUSB0\r\ncom_speed=9600\r\ncom_port=COM1:\r\n;note\r\n;note\r\n"
        "plain line\r\nplain line\r\ncom_speed=57600\r\ncom_port=COM2:\r\n");
    WarnRepeatedKeys(m_store, Warn());
    EXPECT_EQ(m_warnings,
              (std::vector<std::string>{"com_port is given more than once; taking the first",
                                        "com_speed is given more than once; taking the first"}))
        << "comments and kept lines repeat freely";
    EXPECT_EQ(Str(m_store.Get(kKeyComPort, ValueKind::Text).ToText()), "/dev/ttyUSB0");
    EXPECT_EQ(m_store.Get(kKeyComSpeed, ValueKind::Long).AsLong(), 9600);
    ASSERT_EQ(m_store.Save(), 1);
    // Only the first line differs from what was loaded: it loses the spaces around its equals
    // sign. The repeated keys are written back in their old places, so the check changes nothing
    // in the store.
    EXPECT_EQ(FileBytes(),
              "com_port=/dev/ttyUSB0\r\ncom_speed=9600\r\ncom_port=COM1:\r\n;note\r\n;note\r\n"
              "plain line\r\nplain line\r\ncom_speed=57600\r\ncom_port=COM2:\r\n")
        << "every line stays";
    m_warnings.clear();
    // The six keys of the default file all differ, so this load must bring no warning.
    LoadFrom(kDefaultFile);
    WarnRepeatedKeys(m_store, Warn());
    EXPECT_TRUE(m_warnings.empty());
}

TEST(LineFaultTest, SettingsNoRetryCanMendAreToldApartFromOnesThatMayOpen) {
    const SerialLineFormat line8N1;
    SerialLineFormat line5N15 = line8N1;
    line5N15.dataBits = 5;
    line5N15.stop = kStopOneAndHalf;
    SerialLineFormat line8N15 = line8N1;
    line8N15.stop = kStopOneAndHalf;
    // Copied from line5N15 to keep its five data bits; only the stop bits change. One and a half
    // stop bits pass with five data bits but not with line8N1's, and two stop bits fail with five.
    SerialLineFormat line5N2 = line5N15;
    line5N2.stop = kStopTwo;
    const struct {
        const char* port;
        int32_t speed;
        SerialLineFormat format;
        // The fault expected from the settings alone: a port name that no device has gives None,
        // since the device may turn up later. When several settings are wrong the port is told
        // first, as the last row shows with a bad port, speed and format together.
        LineFault fault;
    } cases[] = {
        {"/dev/ttyUSB0", 57600, line8N1, LineFault::None},
        {"/dev/corvinetta-no-such-port", 57600, line8N1, LineFault::None},
        {"COM1:", 57600, line5N15, LineFault::None},
        {"", 57600, line8N1, LineFault::NoPort},
        {"   ", 57600, line8N1, LineFault::NoPort},
        {"COM1:", 0, line8N1, LineFault::SpeedNotAboveZero},
        {"COM1:", -9600, line8N1, LineFault::SpeedNotAboveZero},
        {"COM1:", 57600, line8N15, LineFault::DataAndStopBits},
        {"COM1:", 57600, line5N2, LineFault::DataAndStopBits},
        {"", 0, line8N15, LineFault::NoPort},
    };
    for (const auto& c : cases) {
        // The quotes make the empty port name and the one of three spaces distinguishable in a
        // failure message.
        SCOPED_TRACE(std::string("'") + c.port + "' " + std::to_string(c.speed));
        EXPECT_EQ(FindLineFault(CByteString(c.port), c.speed, c.format), c.fault);
    }
    // Unlike FindLineFault, this judges an open that has already failed. Of the failures tried
    // here, only NotATerminal is one that a retry can't mend.
    EXPECT_EQ(OpenFailureFault(SerialFailure::NotATerminal), LineFault::NoTerminal);
    // The list is written out by hand, so a new SerialFailure value is not tested until it is
    // added here.
    for (SerialFailure passing :
         {SerialFailure::None, SerialFailure::NotFound, SerialFailure::AccessDenied,
          SerialFailure::Busy, SerialFailure::SettingsRefused, SerialFailure::Other}) {
        EXPECT_EQ(OpenFailureFault(passing), LineFault::None) << static_cast<int>(passing);
    }
}

}  // namespace
