// The line the real corvinetta-capture sets up on a played pseudo-terminal, from its options,
// a settings file and a service instance's file: which bytes XON/XOFF takes out of the
// stream, and the termios record the port asks for (a preloaded shim tells it, since a
// pseudo-terminal keeps neither data bits nor parity).
#include <gtest/gtest.h>
#include <termios.h>

#include <regex>
#include <sstream>

#include "CommandRig.h"
#include "PlayedLine.h"

namespace {

using namespace rig;
using namespace std::chrono_literals;

// A, XOFF, B, XON, C and a line end: one record.
const std::string kFlowBytes = {'A', 0x13, 'B', 0x11, 'C', '\r', '\n'};

// One tcsetattr of the command: the control and input flags it asked for.
struct LineRecord {
    tcflag_t cflag = 0;
    tcflag_t iflag = 0;
};

class LineSettingsCommandTest : public ::testing::Test, public CCommandRig {
protected:
    void SetUp() override {
        SetEnvironment("LD_PRELOAD", LINE_RECORD_SHIM);
        SetEnvironment("CORVINETTA_TEST_LINE_RECORDS", Path("line-records.txt"));
        // A sanitized build wants its runtime first among the libraries; the shim only
        // passes the call on, so the order does not matter to it.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        SetEnvironment("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                           ":verify_asan_link_order=0");
    }

    // The command capturing the played line once, with the arguments after the port; the
    // record of A XOFF B XON C sent once it has set the line up. The command's status.
    std::optional<int> CaptureFlowBytes(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"--port", m_line.Path(), "--once"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto command = Command(all);
        if (!WaitForLine("connected to " + m_line.Path())) {
            return std::nullopt;
        }
        m_line.Send(kFlowBytes + "\r\n");
        return command->Wait(40s);
    }

    // The record the port set up at its open: the first the command gave the line.
    LineRecord OpenedLine() const {
        std::istringstream in(ReadWholeFile(Path("line-records.txt")));
        LineRecord record;
        unsigned cflag = 0;
        unsigned iflag = 0;
        EXPECT_TRUE(in >> std::oct >> cflag >> iflag) << "the command set no line";
        record.cflag = cflag;
        record.iflag = iflag;
        return record;
    }

    CPlayedLine m_line;
};

struct LineRow {
    const char* name;
    std::string settings;  // a settings file's lines (given with --settings), or none
    std::vector<std::string> options;
    tcflag_t size;
    tcflag_t parity;  // of PARENB | PARODD | CMSPAR
    bool cstopb;
    bool rtsCts;
    bool xonXoff;
    const char* warning;  // the one line on standard error before "connected", or ""
};

void PrintTo(const LineRow& row, std::ostream* out) {
    *out << row.name;
}

class LineSetUpTest : public LineSettingsCommandTest,
                      public ::testing::WithParamInterface<LineRow> {};

// Every byte of the record reaches its file unless XON/XOFF is on, which takes 0x11 and 0x13
// out of the stream; and the termios record carries each setting, from whichever source.
TEST_P(LineSetUpTest, TheLineIsSetAsAskedAndOnlyXonXoffTakesBytesOut) {
    const LineRow& row = GetParam();
    std::vector<std::string> arguments = row.options;
    if (!row.settings.empty()) {
        WriteWholeFile(Work() + "/line.conf", row.settings);
        arguments.insert(arguments.begin(), {"--settings", "line.conf"});
    }
    ASSERT_EQ(CaptureFlowBytes(arguments), std::optional<int>(0));

    const LineRecord line = OpenedLine();
    EXPECT_EQ(line.cflag & CSIZE, row.size);
    EXPECT_EQ(line.cflag & (PARENB | PARODD | CMSPAR), row.parity);
    EXPECT_EQ((line.cflag & CSTOPB) != 0, row.cstopb);
    EXPECT_EQ((line.cflag & CRTSCTS) != 0, row.rtsCts);
    EXPECT_EQ((line.iflag & (IXON | IXOFF)) != 0, row.xonXoff);
    // A byte with a parity error stays as it came: not checked, marked or dropped.
    EXPECT_EQ(line.iflag & (INPCK | PARMRK | IGNPAR | ISTRIP | IXANY), 0u);

    const std::string whole = row.xonXoff ? "ABC\r\n" : kFlowBytes;
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"), std::vector<std::string>{whole});
    const std::vector<std::string> errors = Errors();
    ASSERT_FALSE(errors.empty());
    if (*row.warning != '\0') {
        EXPECT_EQ(errors.front(), std::string("corvinetta-capture: line.conf: ") + row.warning);
    } else {
        EXPECT_EQ(errors.front().rfind("connected to ", 0), 0u) << errors.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LineSetUpTest,
    ::testing::Values(
        LineRow{"TodaysLineByDefault", "", {}, CS8, 0, false, false, true, ""},
        LineRow{"FlowNoneOption", "", {"--flow", "none"}, CS8, 0, false, false, false, ""},
        LineRow{"SevenEvenOneOptions",
                "",
                {"--data-bits", "7", "--parity=even", "--stop-bits", "1"},
                CS7,
                PARENB,
                false,
                false,
                true,
                ""},
        LineRow{"RtsCtsOddTwoStopFromTheSettingsFile",
                "com_bits=7\r\ncom_parity=odd\r\ncom_stop=2\r\ncom_flow=rtscts\r\n",
                {},
                CS7,
                PARENB | PARODD,
                true,
                true,
                false,
                ""},
        LineRow{"MarkFiveBitsOneAndAHalfStopFromTheSettingsFile",
                "com_bits=5\ncom_parity=mark\ncom_stop=1.5\ncom_flow=none\n",
                {},
                CS5,
                PARENB | PARODD | CMSPAR,
                true,
                false,
                false,
                ""},
        LineRow{"OptionsOverrideTheSettingsFile",
                "com_bits=7\r\ncom_parity=space\r\ncom_flow=none\r\n",
                {"--data-bits", "8", "--flow", "xonxoff"},
                CS8,
                PARENB | CMSPAR,
                false,
                false,
                true,
                ""},
        LineRow{"AValueOfNoneOfTheWordsIsTheDefaultWithOneLine",
                "com_parity=Even\r\ncom_flow=none\r\n",
                {},
                CS8,
                0,
                false,
                false,
                false,
                "com_parity=Even is none of none, odd, even, mark, space; taking none"}),
    [](const auto& info) { return std::string(info.param.name); });

// A service instance's file, as systemd hands it to the unit: the unit's defaults in
// Environment=, the file's keys over them, ${KEY} as one word and $KEY split at blanks.
class CUnitStart {
public:
    explicit CUnitStart(const std::string& unitText) {
        std::istringstream in(unitText);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Environment=", 0) == 0) {
                std::istringstream words(line.substr(std::string("Environment=").size()));
                for (std::string word; words >> word;) {
                    Assign(word);
                }
            } else if (line.rfind("ExecStart=", 0) == 0) {
                m_execStart = line.substr(std::string("ExecStart=").size());
            }
        }
    }
    void ReadInstanceFile(const std::string& text) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != '#') {
                Assign(line);
            }
        }
    }
    // The arguments after the program.
    std::vector<std::string> Arguments() const {
        std::vector<std::string> arguments;
        std::istringstream words(m_execStart);
        std::string word;
        words >> word;  // the installed program's path
        while (words >> word) {
            if (word.size() > 1 && word[0] == '$' && word[1] != '{') {
                std::istringstream value(Value(word.substr(1)));
                for (std::string part; value >> part;) {
                    arguments.push_back(part);
                }
                continue;
            }
            static const std::regex braced("\\$\\{([A-Z]+)\\}");
            std::string expanded;
            auto last = word.cbegin();
            for (std::sregex_iterator at(word.begin(), word.end(), braced), end; at != end; ++at) {
                expanded.append(last, word.cbegin() + at->position());
                expanded += Value((*at)[1]);
                last = word.cbegin() + at->position() + at->length();
            }
            expanded.append(last, word.cend());
            arguments.push_back(expanded);
        }
        return arguments;
    }

private:
    void Assign(const std::string& assignment) {
        const size_t equals = assignment.find('=');
        if (equals != std::string::npos) {
            m_values[assignment.substr(0, equals)] = assignment.substr(equals + 1);
        }
    }
    std::string Value(const std::string& name) const {
        const auto found = m_values.find(name);
        return found != m_values.end() ? found->second : "";
    }

    std::string m_execStart;
    std::map<std::string, std::string> m_values;
};

// The instance's BITS, PARITY, STOP and FLOW reach the capture through the unit's command
// line; the example file as shipped gives the line the program always used.
TEST_F(LineSettingsCommandTest, AnInstanceFilesLineKeysReachTheCapture) {
    const std::string unit = ReadWholeFile(CORVINETTA_UNIT_SOURCE);
    ASSERT_FALSE(unit.empty());
    const std::string example =
        std::regex_replace(ReadWholeFile(CORVINETTA_INSTANCE_EXAMPLE), std::regex("\nPORT=[^\n]*"),
                           "\nPORT=" + m_line.Path());
    const struct {
        const char* name;
        std::string instance;
        tcflag_t line;  // of CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS
        bool xonXoff;
    } cases[] = {
        {"the example as shipped", example, CS8, true},
        {"a line of its own",
         "PORT=" + m_line.Path() + "\nBITS=7\nPARITY=even\nSTOP=2\nFLOW=none\n",
         CS7 | PARENB | CSTOPB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Path("line-records.txt"));
        fs::remove_all(Work() + "/exp-data");
        CUnitStart start(unit);
        start.ReadInstanceFile(c.instance);
        std::vector<std::string> arguments = start.Arguments();
        ASSERT_NE(std::find(arguments.begin(), arguments.end(), "--port=" + m_line.Path()),
                  arguments.end());
        arguments.push_back("--once");
        auto command = Command(arguments, c.name);
        ASSERT_TRUE(WaitForLine("connected to " + m_line.Path(), 1, c.name));
        m_line.Send(kFlowBytes + "\r\n");
        ASSERT_EQ(command->Wait(40s), std::optional<int>(0));
        const LineRecord line = OpenedLine();
        EXPECT_EQ(line.cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), c.line);
        EXPECT_EQ((line.iflag & IXON) != 0, c.xonXoff);
        EXPECT_EQ(RecordFiles(Work() + "/exp-data"),
                  std::vector<std::string>{c.xonXoff ? "ABC\r\n" : kFlowBytes});
    }
    // A value of none of the words is a bad option, as a bad SPEED= is: status 2, which the
    // unit does not restart.
    CUnitStart start(unit);
    start.ReadInstanceFile("PORT=" + m_line.Path() + "\nBITS=9\n");
    auto command = Command(start.Arguments(), "bad-bits");
    ASSERT_EQ(command->Wait(20s), std::optional<int>(2));
    EXPECT_EQ(Errors("bad-bits"),
              std::vector<std::string>{"corvinetta-capture: option --data-bits: '9' is none of "
                                       "5, 6, 7, 8 (see --help)"});
}

}  // namespace
