/*
 * Runs two formatters and the number and text helpers beside them through tables of input and
 * expected output. Each formatter row holds a small function that makes one call, and a shared
 * runner hands it an output string with old text in it, then compares the returned number and the
 * new contents. FormatPrintf and FormatTyped have different grammars and different return values,
 * and both depart from the C library's printf, so expected texts must not be taken from there. The
 * later tests cover arguments that point into the output, the conversions between text and
 * numbers, and the fixed scratch area that the number helpers write to.
 */
#include "text/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Goes by length, because a NUL byte can be part of a FormatTyped result.
std::string Contents(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

// One formatter call with its arguments, written out in the row that expects its result.
using FormatCall = int (*)(CByteString& output);

// The result means different things in the two tables: for FormatPrintf it is 1 when any text came
// out and 0 when none did, for FormatTyped it is the number of bytes written.
struct FormatCase {
    const char* name;
    FormatCall call;
    std::string expected;
    int result;
};

// The table arrives as a pointer, so its size has to come along separately.
void RunFormatCases(const FormatCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const FormatCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // The old text must be gone after each call, also where the format is null, empty or
        // invalid and the expected result is empty.
        CByteString output("stale contents");
        EXPECT_EQ(c.call(output), c.result);
        EXPECT_EQ(Contents(output), c.expected);
    }
}

// Width and the minus and zero flags are read but change nothing, though a star still uses up its
// argument. Plus beats space in either order. The size letter h takes the low 16 bits as unsigned,
// so -1 gives 65535, and only one size letter is read: in %hhd the second h is an unknown
// conversion, which stays as text together with the d. Hex is upper case in whole bytes, so 10
// gives 0A and 256 gives 0100. A zero character ends the whole text, which is why "%c%s" with 0
// first gives nothing.
const FormatCase kPrintfCases[] = {
    {"d negative", [](CByteString& o) { return FormatPrintf(o, "%d", -5); }, "-5", 1},
    {"d zero", [](CByteString& o) { return FormatPrintf(o, "%d", 0); }, "0", 1},
    {"d most negative", [](CByteString& o) { return FormatPrintf(o, "%d", INT32_MIN); },
     "-2147483648", 1},
    {"i as d", [](CByteString& o) { return FormatPrintf(o, "%i", 57600); }, "57600", 1},
    {"plus flag", [](CByteString& o) { return FormatPrintf(o, "%+d", 5); }, "+5", 1},
    {"plus flag on zero", [](CByteString& o) { return FormatPrintf(o, "%+d", 0); }, "+0", 1},
    {"plus flag on negative", [](CByteString& o) { return FormatPrintf(o, "%+d", -5); }, "-5", 1},
    {"space flag", [](CByteString& o) { return FormatPrintf(o, "% d", 5); }, " 5", 1},
    {"space after plus stays plus", [](CByteString& o) { return FormatPrintf(o, "%+ d", 5); }, "+5",
     1},
    {"plus after space wins", [](CByteString& o) { return FormatPrintf(o, "% +d", 5); }, "+5", 1},
    {"minus and zero flags do nothing", [](CByteString& o) { return FormatPrintf(o, "%-05d", 42); },
     "42", 1},
    {"sign forgotten after a conversion",
     [](CByteString& o) { return FormatPrintf(o, "%+d %d", 1, 2); }, "+1 2", 1},
    {"width ignored", [](CByteString& o) { return FormatPrintf(o, "%5d", 42); }, "42", 1},
    {"star width takes its argument", [](CByteString& o) { return FormatPrintf(o, "%*d", 9, 42); },
     "42", 1},
    {"long size", [](CByteString& o) { return FormatPrintf(o, "%ld", -5); }, "-5", 1},
    {"half size is unsigned", [](CByteString& o) { return FormatPrintf(o, "%hd", -1); }, "65535",
     1},
    {"one size letter only", [](CByteString& o) { return FormatPrintf(o, "%hhd", 5); }, "hd", 1},
    {"u of all bits", [](CByteString& o) { return FormatPrintf(o, "%u", -1); }, "4294967295", 1},
    {"u sign whatever the value", [](CByteString& o) { return FormatPrintf(o, "%+u", -1); },
     "+4294967295", 1},
    {"x upper case", [](CByteString& o) { return FormatPrintf(o, "%x", 255); }, "FF", 1},
    {"X pads to whole bytes", [](CByteString& o) { return FormatPrintf(o, "%X", 10); }, "0A", 1},
    {"x keeps inner zero byte", [](CByteString& o) { return FormatPrintf(o, "%x", 256); }, "0100",
     1},
    {"x of zero", [](CByteString& o) { return FormatPrintf(o, "%x", 0); }, "00", 1},
    {"x of all bits", [](CByteString& o) { return FormatPrintf(o, "%x", -1); }, "FFFFFFFF", 1},
    {"half x", [](CByteString& o) { return FormatPrintf(o, "%hx", -1); }, "FFFF", 1},
    {"half x drops high bytes", [](CByteString& o) { return FormatPrintf(o, "%hx", 0x12345); },
     "2345", 1},
    {"c pair", [](CByteString& o) { return FormatPrintf(o, "%c%c", 'o', 'k'); }, "ok", 1},
    {"c low byte", [](CByteString& o) { return FormatPrintf(o, "%c", 0x141); }, "A", 1},
    {"c of zero ends the text", [](CByteString& o) { return FormatPrintf(o, "a%cb", 0); }, "a", 1},
    {"c of zero first leaves nothing",
     [](CByteString& o) { return FormatPrintf(o, "%c%s", 0, "x"); }, "", 0},
    {"s port name", [](CByteString& o) { return FormatPrintf(o, "%s", "COM1:"); }, "COM1:", 1},
    {"s null", [](CByteString& o) { return FormatPrintf(o, "%s", nullptr); }, "", 0},
    {"s null among text", [](CByteString& o) { return FormatPrintf(o, "[%s]", nullptr); }, "[]", 1},
    {"double percent", [](CByteString& o) { return FormatPrintf(o, "100%% done"); }, "100% done",
     1},
    {"unknown conversion stays text", [](CByteString& o) { return FormatPrintf(o, "a%qb"); }, "aqb",
     1},
    {"unknown conversion after star still takes the argument",
     [](CByteString& o) { return FormatPrintf(o, "%*q|%d", 9, 5); }, "q|5", 1},
    {"trailing percent dropped", [](CByteString& o) { return FormatPrintf(o, "end%"); }, "end", 1},
    {"no conversion", [](CByteString& o) { return FormatPrintf(o, "plain"); }, "plain", 1},
    {"empty format", [](CByteString& o) { return FormatPrintf(o, ""); }, "", 0},
    {"null format", [](CByteString& o) { return FormatPrintf(o, nullptr); }, "", 0},
};

// Unknown conversions here lose only their percent sign and the text goes on, unlike in
// FormatTyped, where they empty the result.
TEST(FormatPrintfTest, Conversions) {
    RunFormatCases(kPrintfCases, std::size(kPrintfCases));
}

// The byte string maps these two units to 0xC0 and 0xE1, the bytes the %S and %XS rows expect.
const char16_t kCyrillic[] = {0x0410, 0x0431, 0};
// The middle unit maps to a zero byte. AppendWide would keep it as contents, but %S stops there
// and gives just the A.
const char16_t kWideWithMappedNul[] = {0x0041, 0x0450, 0x0042, 0};
// Longer than the 49 bytes that a hex dump shows, so the row that uses it meets the limit.
const std::string kSixtyBytes(60, 'A');

// Spells out long dumps: "41" repeated 49 times makes the 98 digits of the longest one.
std::string RepeatText(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// The order is percent, plus, question mark, width, precision, base letter, type letter, and plus
// after the question mark is invalid. Plus only makes L read its argument as signed: -5 without it
// gives 4294967291. The question mark keeps leading zero bytes in hex. Width matters for hex dumps
// of text alone, as a byte count: 4 pads AB to 41420000 and 1 cuts it to 41. A width above 64
// counts as none. 4294967297 must not wrap to 1, which would give 41 instead of 4142.
const FormatCase kTypedCases[] = {
    {"record name", [](CByteString& o) { return FormatTyped(o, "exp-data\\OP-%L", 705); },
     "exp-data\\OP-705", 15},
    {"clock", [](CByteString& o) { return FormatTyped(o, "%L : %L", 75, 3); }, "75 : 3", 6},
    {"decimals below ten", [](CByteString& o) { return FormatTyped(o, "0%L", 5); }, "05", 2},
    {"plus on negative", [](CByteString& o) { return FormatTyped(o, "%+L", -5); }, "-5", 2},
    {"plus writes no plus sign", [](CByteString& o) { return FormatTyped(o, "%+L", 5); }, "5", 1},
    {"plus on most negative", [](CByteString& o) { return FormatTyped(o, "%+L", INT32_MIN); },
     "-2147483648", 11},
    {"negative without plus reads unsigned",
     [](CByteString& o) { return FormatTyped(o, "%L", -5); }, "4294967291", 10},
    {"binary", [](CByteString& o) { return FormatTyped(o, "%BL", 5); }, "101", 3},
    {"binary negative with plus", [](CByteString& o) { return FormatTyped(o, "%+BL", -5); }, "-101",
     4},
    {"binary negative without plus", [](CByteString& o) { return FormatTyped(o, "%BL", -1); },
     std::string(32, '1'), 32},
    {"octal", [](CByteString& o) { return FormatTyped(o, "%OL", 8); }, "10", 2},
    {"octal of all bits", [](CByteString& o) { return FormatTyped(o, "%OL", -1); }, "37777777777",
     11},
    {"hex upper", [](CByteString& o) { return FormatTyped(o, "%XL", 0x1234); }, "1234", 4},
    {"hex lower", [](CByteString& o) { return FormatTyped(o, "%xL", 0xABCDEF); }, "abcdef", 6},
    {"hex keep", [](CByteString& o) { return FormatTyped(o, "%?XL", 0x1234); }, "00001234", 8},
    {"hex of zero", [](CByteString& o) { return FormatTyped(o, "%XL", 0); }, "00", 2},
    {"full grammar", [](CByteString& o) { return FormatTyped(o, "%+?5.3XL", 0x12); }, "00000012",
     8},
    {"I low 16 bits", [](CByteString& o) { return FormatTyped(o, "%I", -1); }, "65535", 5},
    {"I plus stays unsigned", [](CByteString& o) { return FormatTyped(o, "%+I", -1); }, "65535", 5},
    {"C byte itself", [](CByteString& o) { return FormatTyped(o, "%C", 0x41); }, "A", 1},
    {"C low byte", [](CByteString& o) { return FormatTyped(o, "%C", 0x141); }, "A", 1},
    {"C hex", [](CByteString& o) { return FormatTyped(o, "%xC", 0x41); }, "41", 2},
    {"C hex keep is four bytes wide", [](CByteString& o) { return FormatTyped(o, "%?XC", 0x41); },
     "00000041", 8},
    {"C binary of low byte", [](CByteString& o) { return FormatTyped(o, "%BC", 0x105); }, "101", 3},
    {"s text", [](CByteString& o) { return FormatTyped(o, "%s", "AB"); }, "AB", 2},
    {"s binary modifier is plain text", [](CByteString& o) { return FormatTyped(o, "%Bs", "AB"); },
     "AB", 2},
    {"s null", [](CByteString& o) { return FormatTyped(o, "[%s]", nullptr); }, "[]", 2},
    {"s dump", [](CByteString& o) { return FormatTyped(o, "%Xs", "AB"); }, "4142", 4},
    {"s dump lower", [](CByteString& o) { return FormatTyped(o, "%xs", "\xab\xcd"); }, "abcd", 4},
    {"s dump with width pads zeros", [](CByteString& o) { return FormatTyped(o, "%4xs", "AB"); },
     "41420000", 8},
    {"s dump with width cuts the text", [](CByteString& o) { return FormatTyped(o, "%1Xs", "AB"); },
     "41", 2},
    {"s dump of null", [](CByteString& o) { return FormatTyped(o, "%4Xs", nullptr); }, "", 0},
    {"s dump width that would wrap reads as none",
     [](CByteString& o) { return FormatTyped(o, "%4294967297Xs", "AB"); }, "4142", 4},
    {"s dump width above 64 reads as none",
     [](CByteString& o) { return FormatTyped(o, "%65Xs", "AB"); }, "4142", 4},
    {"s dump of a long text stops at 49 bytes",
     [](CByteString& o) { return FormatTyped(o, "%Xs", kSixtyBytes.c_str()); },
     RepeatText("41", 49), 98},
    {"s dump of width 64 stops at 49 bytes",
     [](CByteString& o) { return FormatTyped(o, "%64Xs", "A"); }, "41" + std::string(96, '0'), 98},
    {"S cyrillic", [](CByteString& o) { return FormatTyped(o, "%S", kCyrillic); }, "\xc0\xe1", 2},
    {"S dump", [](CByteString& o) { return FormatTyped(o, "%XS", kCyrillic); }, "C0E1", 4},
    {"S ends at a unit mapped to NUL",
     [](CByteString& o) { return FormatTyped(o, "%S", kWideWithMappedNul); }, "A", 1},
    {"S null", [](CByteString& o) { return FormatTyped(o, "%S", nullptr); }, "", 0},
    {"F takes no argument", [](CByteString& o) { return FormatTyped(o, "%F%L", 9); }, "9", 1},
    {"f with precision writes nothing", [](CByteString& o) { return FormatTyped(o, "<%.21f>"); },
     "<>", 2},
    {"precision ignored", [](CByteString& o) { return FormatTyped(o, "%.5L", 7); }, "7", 1},
    {"overlong width and precision", [](CByteString& o) { return FormatTyped(o, "%99.99L", 7); },
     "7", 1},
    {"double percent takes no argument", [](CByteString& o) { return FormatTyped(o, "%%L"); }, "%L",
     2},
    {"double percent in text", [](CByteString& o) { return FormatTyped(o, "100%% done"); },
     "100% done", 9},
    {"conversion inside text", [](CByteString& o) { return FormatTyped(o, "value %L units", 3); },
     "value 3 units", 13},
    {"no conversion", [](CByteString& o) { return FormatTyped(o, "plain"); }, "plain", 5},
    {"empty format", [](CByteString& o) { return FormatTyped(o, ""); }, "", 0},
    {"null format", [](CByteString& o) { return FormatTyped(o, nullptr); }, "", 0},
    {"invalid type", [](CByteString& o) { return FormatTyped(o, "%d", 5); }, "", 0},
    {"keep before plus is invalid", [](CByteString& o) { return FormatTyped(o, "%?+L", 5); }, "",
     0},
    {"invalid type throws away earlier text",
     [](CByteString& o) { return FormatTyped(o, "OP-%L-%q", 5); }, "", 0},
    {"trailing percent is invalid", [](CByteString& o) { return FormatTyped(o, "end%"); }, "", 0},
};

// An invalid conversion anywhere, or a lone percent at the end, discards the text already produced
// and returns 0. A result of 0 can therefore also mean an empty but valid output, as with a null
// text for %S.
TEST(FormatTypedTest, Conversions) {
    RunFormatCases(kTypedCases, std::size(kTypedCases));
}

// In FormatTyped a zero character is an ordinary byte and the text goes on behind it, where
// FormatPrintf would stop. The expected strings are built with explicit lengths, as a literal
// would end at the NUL.
TEST(FormatTypedTest, CharacterZeroIsOneNulByte) {
    CByteString output;
    EXPECT_EQ(FormatTyped(output, "%C", 0), 1);
    EXPECT_EQ(Contents(output), std::string(1, '\0'));

    // The count of 3 includes the NUL between the two letters.
    EXPECT_EQ(FormatTyped(output, "a%Cb", 0), 3);
    EXPECT_EQ(Contents(output), std::string("a\0b", 3));
}

TEST(FormatTest, ArgumentMayPointIntoTheOutput) {
    // 150 bytes twice outgrow the 200-byte buffer, so the argument's old buffer is given back
    // while the output is replaced.
    const std::string half(150, 'q');
    CByteString output(half.c_str());
    ASSERT_EQ(output.Capacity(), 200u);
    // The result has 150 + 1 + 150 bytes, and with its NUL that needs 302. Both arguments must
    // stay readable until the second one has been copied, so the formatter may not drop or
    // overwrite the output's old contents before then.
    EXPECT_EQ(FormatPrintf(output, "%s|%s", output.Text(), output.Text()), 1);
    EXPECT_EQ(Contents(output), half + "|" + half);

    CByteString typed("AB");
    // Here the 7 bytes fit the old buffer and nothing has to grow, so the risk is the other one:
    // writing the result over the argument before the dump has read it.
    EXPECT_EQ(FormatTyped(typed, "%s=%Xs", typed.Text(), typed.Text()), 7);
    EXPECT_EQ(Contents(typed), "AB=4142");
}

TEST(FormatTest, OutputKeepsItsCapacity) {
    CByteString output(std::string(300, 'x').c_str());
    ASSERT_EQ(output.Capacity(), 400u);
    FormatPrintf(output, "%d", 5);
    EXPECT_EQ(Contents(output), "5");
    EXPECT_EQ(output.Capacity(), 400u);
    // The invalid conversion empties the output but leaves its 400-byte buffer in place, just as
    // the short number did before it.
    FormatTyped(output, "%q");
    EXPECT_EQ(output.Length(), 0u);
    EXPECT_EQ(output.Capacity(), 400u);
}

// One text with the answers of both converters, which follow different rules and often disagree on
// the same input.
struct TextToNumberCase {
    const char* text;
    int32_t integer;
    double real;
};

// TextToInt takes one optional sign and then digits up to the first other character. A leading
// space or a second sign therefore gives 0. Too large a value wraps at 32 bits: 4294967301 is 2^32
// + 5 and gives 5, and 2147483648 turns into the most negative number.
TEST(TextToNumberTest, Conversions) {
    // TextToDouble gathers digits and skips signs, spaces and letters, so -2.5 gives 2.5 and 5e3
    // gives 53. The last point or comma is the decimal sign and earlier ones are dropped: 1.234,5
    // gives 1234.5, 1.2.3 gives 12.3, and a single separator as in 1.234 is decimal.
    const TextToNumberCase cases[] = {
        {nullptr, 0, 0.0},
        {"", 0, 0.0},
        {"123", 123, 123.0},
        {"-45x", -45, 45.0},
        {"+7", 7, 7.0},
        {" 5", 0, 5.0},
        {"abc", 0, 0.0},
        {"-", 0, 0.0},
        {"+-3", 0, 3.0},
        {"2147483647", INT32_MAX, 2147483647.0},
        {"2147483648", INT32_MIN, 2147483648.0},
        {"-2147483648", INT32_MIN, 2147483648.0},
        {"4294967301", 5, 4294967301.0},
        {"3,14", 3, 3.14},
        {"2,5", 2, 2.5},
        {"-2.5", -2, 2.5},
        {"1.234,5", 1, 1234.5},
        {"1,234.5", 1, 1234.5},
        {"1.234", 1, 1.234},
        {"1 000", 1, 1000.0},
        {"1.2.3", 1, 12.3},
        {".5", 0, 0.5},
        {"12.", 12, 12.0},
        {"5e3", 5, 53.0},
        {"15.05", 15, 15.05},
        {"0.1234567890123", 0, 0.1234567890123},
    };
    for (const TextToNumberCase& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        EXPECT_EQ(TextToInt(c.text), c.integer);
        // Compared with a tolerance of a few units in the last place, since decimal fractions such
        // as 3.14 have no exact binary form.
        EXPECT_DOUBLE_EQ(TextToDouble(c.text), c.real);
    }
}

TEST(TextToDoubleTest, ScanStopsAfterPosition10000) {
    // Positions count from 0, so these zeros fill 0 to 10,000 and the next character stands at
    // 10,001. In both texts below the 6 must stay unread, or the results would be 56 and 0.56.
    const std::string zeros(10001, '0');
    // Position 10,001 holds the 5: it is read, and the scan stops after it.
    EXPECT_DOUBLE_EQ(TextToDouble((zeros + "56").c_str()), 5.0);
    // The decimal point at 10,001 does not stop the scan; the digit after it does.
    EXPECT_DOUBLE_EQ(TextToDouble((zeros + ".56").c_str()), 0.5);
    // A removed thousands separator takes no position: the 1 lands at 10,000.
    const std::string shifted = "." + std::string(10000, '0') + "1.5";
    // The leading point is dropped because a later one follows. Had it kept a position, the 1
    // would stand at 10,001 and end the scan, and the result would be 1 instead of 1.5.
    EXPECT_DOUBLE_EQ(TextToDouble(shifted.c_str()), 1.5);
}

TEST(TextFunctionsTest, FindCharAndTextLength) {
    const char text[] = "a%b%";
    // The expected values are addresses: the first of the two percent signs, at index 1, is the
    // one found.
    EXPECT_EQ(FindChar(text, '%'), text + 1);
    // Searching for 0 finds the closing NUL, which in an empty text is its very first byte. A null
    // text has no such byte and gives null even then.
    EXPECT_EQ(FindChar(text, 0), text + 4);
    const char empty[] = "";
    EXPECT_EQ(FindChar(empty, 0), empty);
    EXPECT_EQ(FindChar(text, 'z'), nullptr);
    EXPECT_EQ(FindChar(nullptr, 'a'), nullptr);
    EXPECT_EQ(FindChar(nullptr, 0), nullptr);

    EXPECT_EQ(TextLength(text), 4u);
    EXPECT_EQ(TextLength(""), 0u);
    // Null counts as a text of length 0, so callers need no check of their own before asking.
    EXPECT_EQ(TextLength(nullptr), 0u);
}

TEST(NumberConversionTest, IntToText) {
    struct Case {
        int32_t value;
        int sign;
        uint32_t radix;
        const char* expected;
    };
    // A sign of 0 reads the same 32 bits as unsigned, so -5 becomes 4294967291. The magnitude of
    // INT32_MIN does not fit a signed 32-bit number, so those rows catch a plain negation. In base
    // 3, 100 is 81 + 2 * 9 + 1, written 10201.
    const Case cases[] = {
        {0, 1, 10, "0"},
        {-5, 1, 10, "-5"},
        {-5, 0, 10, "4294967291"},
        {INT32_MIN, 1, 10, "-2147483648"},
        {INT32_MIN, 1, 2, "-10000000000000000000000000000000"},
        {-1, 0, 2, "11111111111111111111111111111111"},
        {511, 0, 8, "777"},
        {100, 0, 3, "10201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char scratch[kFormatScratchSize] = {};
        // The helper returns the scratch pointer it was given, so its result can be used directly
        // as a text.
        EXPECT_EQ(IntToText(scratch, c.value, c.sign, c.radix), scratch);
        EXPECT_STREQ(scratch, c.expected);
    }
    char scratch[kFormatScratchSize] = {};
    // Null is the answer to a missing scratch area and to a radix of 11, 1 or 0. Repeated division
    // by 1 would not end, and by 0 it is undefined.
    EXPECT_EQ(IntToText(nullptr, 5, 0, 10), nullptr);
    EXPECT_EQ(IntToText(scratch, 5, 0, 11), nullptr);
    EXPECT_EQ(IntToText(scratch, 5, 0, 1), nullptr);
    EXPECT_EQ(IntToText(scratch, 5, 0, 0), nullptr);
}

TEST(NumberConversionTest, HexOfValue) {
    struct Case {
        uint32_t value;
        // The number of low bytes of the value to show, not of digits.
        uint32_t width;
        // Nonzero keeps leading zero bytes up to the width; 0 drops them, except that the last
        // byte stays.
        int keep;
        int upper;
        const char* expected;
    };
    // Width 1 cuts 0x12345678 to 78, and width 2 with keep turns 0x34 into 0034. Widths outside 1
    // to 4 are pulled to the nearer end: 9 acts as 4 and gives 00000012, 0 acts as 1 and gives 34.
    // Zero without keep is still one whole byte, 00.
    const Case cases[] = {
        {0x1234, 4, 0, 1, "1234"},   {0x1234, 4, 1, 1, "00001234"},
        {0, 4, 0, 1, "00"},          {0x0A, 4, 0, 1, "0A"},
        {0x0A, 4, 0, 0, "0a"},       {0x1234, 2, 0, 1, "1234"},
        {0x34, 2, 0, 1, "34"},       {0x34, 2, 1, 1, "0034"},
        {0x12345678, 1, 0, 1, "78"}, {0xDEADBEEF, 4, 0, 0, "deadbeef"},
        {0x12, 9, 1, 1, "00000012"}, {0x1234, 0, 1, 1, "34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char scratch[kFormatScratchSize] = {};
        EXPECT_EQ(HexOfValue(scratch, c.value, c.width, c.keep, c.upper), scratch);
        EXPECT_STREQ(scratch, c.expected);
    }
    EXPECT_EQ(HexOfValue(nullptr, 1, 4, 0, 1), nullptr);
}

TEST(NumberConversionTest, HexOfBytes) {
    char scratch[kFormatScratchSize] = {};
    // A count of -1 means the text up to its NUL, here two bytes; the 1 before it selects upper
    // case.
    EXPECT_EQ(HexOfBytes(scratch, "\x01\xab", 1, -1), scratch);
    EXPECT_STREQ(scratch, "01AB");
    // With an explicit count the NUL inside is dumped as 00. The next two calls rely on this
    // result: counts of 0 and -2 return the scratch area without writing to it, so the old digits
    // must still be there.
    EXPECT_STREQ(HexOfBytes(scratch, "a\0b", 0, 3), "610062");
    EXPECT_STREQ(HexOfBytes(scratch, "xyz", 0, 0), "610062");  // unchanged
    EXPECT_STREQ(HexOfBytes(scratch, "xyz", 0, -2), "610062");
    EXPECT_EQ(HexOfBytes(nullptr, "a", 0, 1), nullptr);
    EXPECT_EQ(HexOfBytes(scratch, nullptr, 0, 1), nullptr);
}

TEST(NumberConversionTest, HexOfBytesNeverOverrunsTheScratch) {
    // A guard after the scratch area shows any write past its 100 bytes.
    char area[kFormatScratchSize + 16];
    std::memset(area, 0, kFormatScratchSize);
    // 0x7F fits a char whether it is signed or not, so the later comparison with the plain number
    // holds on each platform. It also differs from the digits and from the NUL that the dump
    // writes.
    std::memset(area + kFormatScratchSize, 0x7F, 16);
    const std::string bytes(64, '\xff');
    // 64 bytes would need 128 digits. The dump stops after 49 bytes, whose 98 digits and closing
    // NUL stay inside the 100 bytes.
    HexOfBytes(area, bytes.data(), 1, 64);
    EXPECT_EQ(std::string(area), std::string(98, 'F'));
    // The loop checks each guard byte by itself, so a failure tells how far a write ran past the
    // end.
    for (uint32_t i = kFormatScratchSize; i < sizeof area; ++i) {
        EXPECT_EQ(area[i], 0x7F) << "guard byte " << i;
    }
}

}  // namespace
