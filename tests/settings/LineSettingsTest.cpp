// The line format's words, its short text and its four keys in a settings file: read when
// there, the default with one warning for a value of none of the words, written only when
// changed.
#include "settings/LineSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsFileFixture.h"

namespace {

// Checks the serial line format from its single words up to the settings file. The first tests
// turn words into codes and back and build the short text, with no file involved. The fixture's
// tests load a file's text into the shared store, read a format from it while collecting the
// warnings, and write back a chosen format. Writing compares the choice with the format that was
// read before, so a test has to load, read, write and save in that order.
SerialLineFormat Format(int32_t dataBits, int32_t parity, int32_t stop, int32_t flow) {
    SerialLineFormat format;
    format.dataBits = dataBits;
    format.parity = parity;
    format.stop = stop;
    format.flow = flow;
    return format;
}

TEST(SerialLineFormatTest, EveryWordReadsAsItsCodeAndBack) {
    const struct {
        LineField field;
        std::vector<std::string> words;
        std::vector<int32_t> codes;
    } fields[] = {
        {LineField::DataBits, {"5", "6", "7", "8"}, {5, 6, 7, 8}},
        {LineField::Parity,
         {"none", "odd", "even", "mark", "space"},
         {kParityNone, kParityOdd, kParityEven, kParityMark, kParitySpace}},
        {LineField::StopBits, {"1", "1.5", "2"}, {kStopOne, kStopOneAndHalf, kStopTwo}},
        {LineField::Flow, {"xonxoff", "rtscts", "none"}, {kFlowXonXoff, kFlowRtsCts, kFlowNone}},
    };
    for (const auto& f : fields) {
        // Stops the test on a difference, since the loop below uses the table's positions as
        // indexes into the format's own list of values.
        ASSERT_EQ(LineValueCount(f.field), f.words.size());
        for (size_t i = 0; i < f.words.size(); ++i) {
            SCOPED_TRACE(f.words[i]);
            // -7 is no code in the table, so a parse that reports success without setting the code
            // is caught.
            int32_t code = -7;
            EXPECT_TRUE(ParseLineValue(f.field, f.words[i], code));
            EXPECT_EQ(code, f.codes[i]);
            // The way back starts from the parsed code: for parity, "even" gives kParityEven,
            // which gives "even" again and position 2.
            EXPECT_EQ(std::string(LineValueWord(f.field, code)), f.words[i]);
            EXPECT_EQ(LineValueIndex(f.field, code), static_cast<int>(i));
            EXPECT_EQ(std::string(LineValueAt(f.field, i).word), f.words[i]);
        }
    }
    // Exact words only: no other spelling, case, blank or number.
    for (const char* word : {"", "4", "9", "08", " 8", "EVEN", "Odd", "1,5", "1.50", "XONXOFF",
                             "xon/xoff", "rts/cts", "none "}) {
        // Tried on all the fields, because a word has to be foreign to each of them. "08" shows
        // that the text is compared and not its number, and " 8" that parsing itself strips no
        // blanks.
        SCOPED_TRACE(word);
        int32_t code = -7;
        for (LineField field : kLineFields) {
            EXPECT_FALSE(ParseLineValue(field, word, code));
        }
        // A refused word leaves the caller's value as it was, so a default put there beforehand
        // survives.
        EXPECT_EQ(code, -7);
    }
    // A code may exist without a word; it then gives an empty text.
    EXPECT_EQ(std::string(LineValueWord(LineField::Flow, kFlowCtsDtr)), "");
    EXPECT_EQ(std::string(LineValueWords(LineField::Parity).Text()),
              "none, odd, even, mark, space");
}

// The frame is data bits, the parity's capital letter and stop bits, so 5, mark and 1.5 give
// "5M1.5". XON/XOFF is the default and adds nothing, while having no flow control is spelled out.
TEST(SerialLineFormatTest, TheShortTextNamesTheFrameAndAFlowControlOtherThanXonXoff) {
    const struct {
        SerialLineFormat format;
        const char* text;
    } cases[] = {
        {SerialLineFormat(), "8N1"},
        {Format(7, kParityEven, kStopOne, kFlowRtsCts), "7E1 RTS/CTS"},
        {Format(8, kParityNone, kStopOne, kFlowNone), "8N1 без XON"},
        {Format(7, kParityOdd, kStopTwo, kFlowXonXoff), "7O2"},
        {Format(5, kParityMark, kStopOneAndHalf, kFlowNone), "5M1.5 без XON"},
        {Format(6, kParitySpace, kStopOne, kFlowXonXoff), "6S1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(ShortLineText(c.format).Text()), c.text);
    }
}

class LineSettingsTest : public SettingsFileTest {
protected:
    // Clears the warnings first, so that m_warnings holds those of the latest read alone.
    SerialLineFormat Read() {
        m_warnings.clear();
        return ReadLineFormat(m_store,
                              [this](const std::string& line) { m_warnings.push_back(line); });
    }
    std::vector<std::string> m_warnings;
};

// A missing key takes its default silently, but a key with an empty value is warned about like a
// wrong word. The keys are judged one by one: in the case with three bad values com_flow=none
// still counts. Blanks at the ends of a value are gone before it is compared, which is why
// "com_parity = odd " reads as odd although the parser refuses a blank.
TEST_F(LineSettingsTest, KeysAreReadWhenThereAndAValueOfNoneOfTheWordsIsTheDefault) {
    const struct {
        const char* name;
        std::string file;
        SerialLineFormat format;
        std::vector<std::string> warnings;
    } cases[] = {
        {"none of the keys: the line the program always used",
         kDefaultFile,
         SerialLineFormat(),
         {}},
        {"all four",
         std::string(kDefaultFile) +
             "com_bits=7\r\ncom_parity=even\r\ncom_stop=2\r\ncom_flow=rtscts\r\n",
         Format(7, kParityEven, kStopTwo, kFlowRtsCts),
         {}},
        {"one of them", "com_flow=none\n", Format(8, kParityNone, kStopOne, kFlowNone), {}},
        {"values of none of the words",
         "com_bits=9\r\ncom_parity=Even\r\ncom_stop=\r\ncom_flow=none\r\n",
         Format(8, kParityNone, kStopOne, kFlowNone),
         {"com_bits=9 is none of 5, 6, 7, 8; taking 8",
          "com_parity=Even is none of none, odd, even, mark, space; taking none",
          "com_stop= is none of 1, 1.5, 2; taking 1"}},
        {"the blanks around a word are no part of it",
         "com_parity = odd \r\n",
         Format(8, kParityOdd, kStopOne, kFlowXonXoff),
         {}},
        {"a blank inside a word is",
         "com_flow=rts cts\r\n",
         SerialLineFormat(),
         {"com_flow=rts cts is none of xonxoff, rtscts, none; taking xonxoff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadFrom(c.file);
        EXPECT_EQ(Read(), c.format);
        EXPECT_EQ(m_warnings, c.warnings);
    }
    // A store that was never loaded gives the defaults, and with no value to complain about it can
    // be read without a function for warnings.
    CSettingsFile unbound;
    EXPECT_EQ(ReadLineFormat(unbound, nullptr), SerialLineFormat());
}

// A changed key that the file already has is replaced in its place; one it lacks is added at the
// end. In the last case com_parity=Even reads as none and none is chosen, so the line stays as it
// is, while com_stop=3 reads as one and two is chosen, so it becomes 2.
TEST_F(LineSettingsTest, OnlyTheKeysThatChangedAreWritten) {
    const struct {
        const char* name;
        std::string file;
        SerialLineFormat chosen;
        std::string written;
    } cases[] = {
        {"nothing changed: the six keys stay six", kDefaultFile, SerialLineFormat(), kDefaultFile},
        {"two changed", kDefaultFile, Format(7, kParityEven, kStopOne, kFlowXonXoff),
         std::string(kDefaultFile) + "com_bits=7\r\ncom_parity=even\r\n"},
        {"changed back to the default is written, where it was", "com_flow=none\r\ncom_bits=7\r\n",
         Format(7, kParityNone, kStopOne, kFlowXonXoff), "com_flow=xonxoff\r\ncom_bits=7\r\n"},
        {"a value of none of the words stays until it is changed",
         "com_parity=Even\r\ncom_stop=3\r\n", Format(8, kParityNone, kStopTwo, kFlowXonXoff),
         "com_parity=Even\r\ncom_stop=2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadFrom(c.file);
        // What the user would have been shown, with defaults in place of bad values. The choice is
        // compared with this and not with the file's text.
        const SerialLineFormat shown = Read();
        WriteChangedLineFormat(m_store, shown, c.chosen);
        m_store.Save();
        EXPECT_EQ(FileBytes(), c.written);
        // Reading again gives the choice even where a bad value was left in the file, because that
        // value still falls back to the default that was chosen.
        EXPECT_EQ(Read(), c.chosen);
    }
}

}  // namespace
