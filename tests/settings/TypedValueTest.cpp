/*
 * Exercises a value that holds either one of several kinds of number or a text in a buffer of its
 * own: its text form, size, conversion, copying, assignment and release. Small makers build a
 * value of a given kind through its setter, and tables of functions build fresh values for each
 * case. ConvertTo converts, reading a text or carrying over a number, whereas a setter or Assign
 * that meets a value already of a number kind stores raw bytes under the old kind. The later tests
 * follow the text buffer: when it is reused, when it is replaced and through which method it is
 * released.
 */
#include "settings/TypedValue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

// The result is a copy that doesn't depend on the value, so a value can be changed or destroyed
// before its text is compared.
std::string TextOf(const CTypedValue& value) {
    return Str(value.ToText());
}

// Starts from a value without kind, because such a value takes the setter's kind; one that already
// held a number would keep its own. T is deduced from both arguments, so the number must have
// exactly the type the setter points to; the makers below see to that through their parameter
// types.
template <typename T>
CTypedValue Made(void (CTypedValue::*setter)(const T*), T number) {
    CTypedValue value;
    (value.*setter)(&number);
    return value;
}
// Takes a byte, not a bool, so that a truth such as 2 can be stored: it reads as "true" like 1 but
// differs in the payload.
CTypedValue Bool(uint8_t truth) {
    return Made(&CTypedValue::SetBool, truth);
}
CTypedValue Short(int16_t number) {
    return Made(&CTypedValue::SetShort, number);
}
CTypedValue Float(float number) {
    return Made(&CTypedValue::SetFloat, number);
}
CTypedValue Double(double number) {
    return Made(&CTypedValue::SetDouble, number);
}
// Four bytes wide, so truths such as -1 or 0x100 can be made, whose text is "true" although the
// low byte of 0x100 is zero.
CTypedValue Bool32(int32_t truth) {
    return Made(&CTypedValue::SetBool32, truth);
}
// A quad is set from 64 raw bits, here those of a double. memcpy carries the bits over unchanged,
// 2.5 becoming 0x4004000000000000, where a cast to uint64_t would give the number 2.
CTypedValue QuadOf(double number) {
    uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    return Made(&CTypedValue::SetQuad, bits);
}
// Begins as the long 5, so an unknown kind that was still read as a number would show a digit
// where the text table expects nothing.
CTypedValue OfKind(ValueKind kind) {
    CTypedValue value(5);
    value.SetKind(kind);
    return value;
}

// Compares raw bytes, and only the first size of them, since those beyond the kind's size are not
// part of the value. It suits number kinds: a text's payload holds the address of its buffer,
// which differs between equal texts.
bool SamePayload(const CTypedValue& a, const CTypedValue& b, uint32_t size) {
    return std::memcmp(a.Payload().bytes, b.Payload().bytes, size) == 0;
}

// make is a plain function pointer, which a lambda without captures converts to. The value is thus
// built inside the loop, under the trace that names its case.
struct TextFormCase {
    const char* name;
    CTypedValue (*make)();
    const char* text;
};

// Reals show two decimals, cut toward zero. The cases from 2^31 upward pass the range of 32-bit
// and then 64-bit integers, so the whole part can't go through either; the largest double needs
// 309 digits before the point, which rules out a small fixed buffer.
TEST(TypedValueText, EveryKindHasItsTextForm) {
    // The double nearest to 2.05 lies slightly below it, at 2.0499999..., so cutting gives 2.04.
    // The one nearest to 0.07 lies slightly above and stays 0.07.
    static const TextFormCase cases[] = {
        {"long 57600", [] { return CTypedValue(57600); }, "57600"},
        {"long 0", [] { return CTypedValue(0); }, "0"},
        {"long -7", [] { return CTypedValue(-7); }, "-7"},
        {"long minimum", [] { return CTypedValue(INT32_MIN); }, "-2147483648"},
        {"no kind", [] { return CTypedValue(); }, ""},
        {"text", [] { return CTypedValue("COM1:"); }, "COM1:"},
        {"null text", [] { return CTypedValue(static_cast<const char*>(nullptr)); }, ""},
        {"byte string", [] { return CTypedValue(CByteString("localhost")); }, "localhost"},
        {"empty byte string", [] { return CTypedValue(CByteString()); }, ""},
        {"short -2", [] { return Short(-2); }, "-2"},
        {"short maximum", [] { return Short(INT16_MAX); }, "32767"},
        {"double 2.5", [] { return Double(2.5); }, "2.50"},
        {"double 3.0", [] { return Double(3.0); }, "3.00"},
        {"double 0.07", [] { return Double(0.07); }, "0.07"},
        {"double 2.05 is cut, not rounded", [] { return Double(2.05); }, "2.04"},
        {"double 57600.0", [] { return Double(57600.0); }, "57600.00"},
        {"double just below 2^31", [] { return Double(2147483647.5); }, "2147483647.50"},
        {"float 0.1", [] { return Float(0.1f); }, "0.10"},
        {"float 2.5", [] { return Float(2.5f); }, "2.50"},
        {"bool 0", [] { return Bool(0); }, "false"},
        {"bool 1", [] { return Bool(1); }, "true"},
        {"bool 2", [] { return Bool(2); }, "true"},
        {"bool32 0", [] { return Bool32(0); }, "false"},
        {"bool32 -1", [] { return Bool32(-1); }, "true"},
        {"quad holding 2.5", [] { return QuadOf(2.5); }, "2.50"},
        {"negative double", [] { return Double(-2.5); }, "-2.50"},
        {"small negative double", [] { return Double(-0.07); }, "-0.07"},
        {"double 2^31", [] { return Double(2147483648.0); }, "2147483648.00"},
        {"double 2^32 + 0.75", [] { return Double(4294967296.75); }, "4294967296.75"},
        {"double 1e20", [] { return Double(1e20); }, "100000000000000000000.00"},
        {"negative huge double", [] { return Double(-1e20); }, "-100000000000000000000.00"},
        {"infinity", [] { return Double(std::numeric_limits<double>::infinity()); }, "inf"},
        {"negative infinity", [] { return Double(-std::numeric_limits<double>::infinity()); },
         "-inf"},
        {"not a number", [] { return Double(std::nan("")); }, "nan"},
        {"largest double", [] { return Double(std::numeric_limits<double>::max()); },
         "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
         "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
         "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
         "168738177180919299881250404026184124858368.00"},
        {"unknown kind", [] { return OfKind(static_cast<ValueKind>(42)); }, ""},
    };
    for (const TextFormCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextOf(c.make()), c.text);
    }
}

// A value without kind can be read as a number but has no payload address, so code that uses
// PayloadPointer must allow for null.
TEST(TypedValueText, NoKindReadsAsZero) {
    const CTypedValue value;
    EXPECT_EQ(value.GetKind(), ValueKind::None);
    EXPECT_EQ(value.AsLong(), 0);
    EXPECT_EQ(value.PayloadPointer(), nullptr);
    EXPECT_EQ(CTypedValue(57600).AsLong(), 57600);
}

// For a text the pointer leads to a zero-terminated buffer outside the value; for a number it
// leads into the value itself and is good only while that value lives.
TEST(TypedValueText, PayloadPointerNamesTheBufferOrThePayload) {
    const CTypedValue text("abc");
    ASSERT_NE(text.PayloadPointer(), nullptr);
    EXPECT_STREQ(static_cast<const char*>(text.PayloadPointer()), "abc");
    EXPECT_EQ(text.AsLong(), 0);  // never the bits of the pointer

    const CTypedValue number(7);
    EXPECT_EQ(number.PayloadPointer(), number.Payload().bytes);
}

struct SizeCase {
    const char* name;
    CTypedValue (*make)();
    uint32_t size;
};

// For a text the size is its length without the terminating zero: "abc" gives 3, and the empty
// text gives 0 just as no kind does. Size 0 therefore doesn't tell whether there is a kind.
TEST(TypedValueText, ByteSizeFollowsTheKind) {
    static const SizeCase cases[] = {
        {"none", [] { return CTypedValue(); }, 0},
        {"bool", [] { return Bool(1); }, 1},
        {"short", [] { return Short(1); }, 2},
        {"long", [] { return CTypedValue(1); }, 4},
        {"float", [] { return Float(1); }, 4},
        {"double", [] { return Double(1); }, 8},
        {"quad", [] { return QuadOf(1); }, 8},
        {"bool32", [] { return Bool32(1); }, 4},
        {"text abc", [] { return CTypedValue("abc"); }, 3},
        {"empty text", [] { return CTypedValue(""); }, 0},
        {"text with a set length",
         [] {
             // The length is taken as recorded, not counted again: the three letters stay and the
             // size becomes 10.
             CTypedValue value("abc");
             value.SetTextLength(10);
             return value;
         },
         10},
        {"unknown kind", [] { return OfKind(static_cast<ValueKind>(-3)); }, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make().ByteSize(), c.size);
    }
}

// Shared by both conversion tables. The expected value comes from the makers, so its payload can
// be compared byte by byte, and the text is given separately.
struct ConvertCase {
    const char* name;
    CTypedValue (*source)();
    ValueKind kind;
    CTypedValue (*expected)();
    const char* text;
};

// Reading stops at the first character that doesn't belong to the number, so "15ms" gives 15 and
// an empty text 0. A number too large for its kind loses its high bits instead of being held to
// the range: 70000 - 65536 = 4464 as a short, 2147483648 wraps to the minimum as a long, and 256
// has the low byte 0 and so becomes false.
TEST(TypedValueConvert, NumbersAreReadFromTheText) {
    static const ConvertCase cases[] = {
        {"long 57600", [] { return CTypedValue("57600"); }, ValueKind::Long,
         [] { return CTypedValue(57600); }, "57600"},
        {"long of empty text", [] { return CTypedValue(""); }, ValueKind::Long,
         [] { return CTypedValue(0); }, "0"},
        {"long of 15ms", [] { return CTypedValue("15ms"); }, ValueKind::Long,
         [] { return CTypedValue(15); }, "15"},
        {"long wraps", [] { return CTypedValue("2147483648"); }, ValueKind::Long,
         [] { return CTypedValue(INT32_MIN); }, "-2147483648"},
        {"bool of 2", [] { return CTypedValue("2"); }, ValueKind::Bool, [] { return Bool(2); },
         "true"},
        {"bool of 0", [] { return CTypedValue("0"); }, ValueKind::Bool, [] { return Bool(0); },
         "false"},
        {"bool of 256 takes the low byte", [] { return CTypedValue("256"); }, ValueKind::Bool,
         [] { return Bool(0); }, "false"},
        {"short takes the low 16 bits", [] { return CTypedValue("70000"); }, ValueKind::Short,
         [] { return Short(4464); }, "4464"},
        {"short -2", [] { return CTypedValue("-2"); }, ValueKind::Short, [] { return Short(-2); },
         "-2"},
        {"float 0.1", [] { return CTypedValue("0.1"); }, ValueKind::Float,
         [] { return Float(0.1f); }, "0.10"},
        {"double with a comma", [] { return CTypedValue("2,5"); }, ValueKind::Double,
         [] { return Double(2.5); }, "2.50"},
        {"quad holds a double", [] { return CTypedValue("2.5"); }, ValueKind::Quad,
         [] { return QuadOf(2.5); }, "2.50"},
        {"bool32 of 5", [] { return CTypedValue("5"); }, ValueKind::Bool32,
         [] { return Bool32(5); }, "true"},
        {"no kind to long", [] { return CTypedValue(); }, ValueKind::Long,
         [] { return CTypedValue(0); }, "0"},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CTypedValue result = c.source().ConvertTo(c.kind);
        const CTypedValue expected = c.expected();
        EXPECT_EQ(result.GetKind(), c.kind);
        // The text alone would let errors through: the bytes 1 and 2 both read "true", and reals
        // that differ after the second decimal can look alike. The size is taken from the expected
        // value, so it doesn't rest on the result under test.
        EXPECT_TRUE(SamePayload(result, expected, expected.ByteSize()));
        EXPECT_EQ(TextOf(result), c.text);
    }
}

// Between number kinds the number itself is converted: the same kind copies, the whole
// kinds hold a real to their range (cut toward zero), the truth kinds take nonzero as true.
TEST(TypedValueConvert, NumbersConvertTheNumberNotItsText) {
    // Being constexpr, these can be used in the lambdas without a capture; a lambda with a capture
    // would no longer convert to the function pointers in the table.
    constexpr float kFloatMax = std::numeric_limits<float>::max();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Compare with the reading of texts above: here 70000 as a short stops at 32767, and 256 as a
    // bool is true. A truth turned into another kind becomes exactly 1, so bool32 -1 gives the
    // short 1, while bool32 to bool32 keeps -1. The float 0.1 widened is expected as the cast of
    // 0.1f, about 0.1000000015, because the double 0.1 has other bytes.
    static const ConvertCase cases[] = {
        {"bool true as bool", [] { return Bool(1); }, ValueKind::Bool, [] { return Bool(1); },
         "true"},
        {"bool 2 as bool keeps its byte", [] { return Bool(2); }, ValueKind::Bool,
         [] { return Bool(2); }, "true"},
        {"bool32 true as bool32", [] { return Bool32(-1); }, ValueKind::Bool32,
         [] { return Bool32(-1); }, "true"},
        {"double -1234.5678 as double", [] { return Double(-1234.5678); }, ValueKind::Double,
         [] { return Double(-1234.5678); }, "-1234.56"},
        {"long 9600 as long", [] { return CTypedValue(9600); }, ValueKind::Long,
         [] { return CTypedValue(9600); }, "9600"},
        {"double 3e9 as long saturates", [] { return Double(3e9); }, ValueKind::Long,
         [] { return CTypedValue(INT32_MAX); }, "2147483647"},
        {"double -3e9 as long saturates", [] { return Double(-3e9); }, ValueKind::Long,
         [] { return CTypedValue(INT32_MIN); }, "-2147483648"},
        {"double 2.5 as long is cut", [] { return Double(2.5); }, ValueKind::Long,
         [] { return CTypedValue(2); }, "2"},
        {"double -2.7 as long is cut toward zero", [] { return Double(-2.7); }, ValueKind::Long,
         [] { return CTypedValue(-2); }, "-2"},
        {"not a number as long is 0", [] { return Double(std::nan("")); }, ValueKind::Long,
         [] { return CTypedValue(0); }, "0"},
        {"long 70000 as short saturates", [] { return CTypedValue(70000); }, ValueKind::Short,
         [] { return Short(INT16_MAX); }, "32767"},
        {"long minimum as short saturates", [] { return CTypedValue(INT32_MIN); }, ValueKind::Short,
         [] { return Short(INT16_MIN); }, "-32768"},
        {"short -2 as long", [] { return Short(-2); }, ValueKind::Long,
         [] { return CTypedValue(-2); }, "-2"},
        {"long 256 as bool is true", [] { return CTypedValue(256); }, ValueKind::Bool,
         [] { return Bool(1); }, "true"},
        {"double 0.5 as bool is true", [] { return Double(0.5); }, ValueKind::Bool,
         [] { return Bool(1); }, "true"},
        {"double 0 as bool32 is false", [] { return Double(0.0); }, ValueKind::Bool32,
         [] { return Bool32(0); }, "false"},
        {"bool true as long is 1", [] { return Bool(1); }, ValueKind::Long,
         [] { return CTypedValue(1); }, "1"},
        {"bool32 -1 as short is 1", [] { return Bool32(-1); }, ValueKind::Short,
         [] { return Short(1); }, "1"},
        {"long 57600 as double", [] { return CTypedValue(57600); }, ValueKind::Double,
         [] { return Double(57600.0); }, "57600.00"},
        {"long 7 as float", [] { return CTypedValue(7); }, ValueKind::Float,
         [] { return Float(7.0f); }, "7.00"},
        {"float 0.1 as double widens", [] { return Float(0.1f); }, ValueKind::Double,
         [] { return Double(static_cast<double>(0.1f)); }, "0.10"},
        {"double -1234.5678 as float rounds", [] { return Double(-1234.5678); }, ValueKind::Float,
         [] { return Float(-1234.5678f); }, "-1234.56"},
        {"double 1e300 as float saturates", [] { return Double(1e300); }, ValueKind::Float,
         [] { return Float(kFloatMax); }, "340282346638528859811704183484516925440.00"},
        {"infinity as float stays infinite", [] { return Double(-kInfinity); }, ValueKind::Float,
         [] { return Float(-std::numeric_limits<float>::infinity()); }, "-inf"},
        {"double 2.5 as quad", [] { return Double(2.5); }, ValueKind::Quad,
         [] { return QuadOf(2.5); }, "2.50"},
        {"quad 2.5 as long", [] { return QuadOf(2.5); }, ValueKind::Long,
         [] { return CTypedValue(2); }, "2"},
        {"bool32 as bool", [] { return Bool32(0x100); }, ValueKind::Bool, [] { return Bool(1); },
         "true"},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CTypedValue result = c.source().ConvertTo(c.kind);
        const CTypedValue expected = c.expected();
        EXPECT_EQ(result.GetKind(), c.kind);
        EXPECT_TRUE(SamePayload(result, expected, expected.ByteSize()));
        EXPECT_EQ(TextOf(result), c.text);
    }
}

// These kinds name nothing to convert to, so the source's kind stays: a text remains a text, and
// the long at the end remains a long.
TEST(TypedValueConvert, TextNoneAndUnknownKindsGiveAnIndependentCopy) {
    for (const ValueKind kind : {ValueKind::Text, ValueKind::None, static_cast<ValueKind>(99)}) {
        SCOPED_TRACE(static_cast<int>(kind));
        CTypedValue original("COM1:");
        CTypedValue copy = original.ConvertTo(kind);
        EXPECT_EQ(copy.GetKind(), ValueKind::Text);
        EXPECT_NE(copy.PayloadPointer(), original.PayloadPointer());
        // Both new texts fit the old room and can be written in place, so with a shared buffer the
        // later "X" would turn up in the copy.
        copy.SetText("COM2:");
        original.SetText("X");
        EXPECT_EQ(TextOf(copy), "COM2:");
        EXPECT_EQ(TextOf(original), "X");
    }
    const CTypedValue number = CTypedValue(9600).ConvertTo(ValueKind::None);
    EXPECT_EQ(number.GetKind(), ValueKind::Long);
    EXPECT_EQ(number.AsLong(), 9600);
}

// The buffer is kept when the new text is no longer than the present one. The last step is the
// limit: four characters over four still count as fitting.
TEST(TypedValueSetText, ShorterTextReusesTheBuffer) {
    CTypedValue value("COM10:");
    const void* buffer = value.PayloadPointer();
    value.SetText("COM2");
    EXPECT_EQ(TextOf(value), "COM2");
    EXPECT_EQ(value.PayloadPointer(), buffer);
    value.SetText("COM3");  // as long as the text the buffer now holds
    EXPECT_EQ(TextOf(value), "COM3");
    EXPECT_EQ(value.PayloadPointer(), buffer);
}

// The size follows the text, not the room reserved for it: the new text has 30 characters, however
// large its buffer is.
TEST(TypedValueSetText, LongerTextGetsARoomyBuffer) {
    CTypedValue value("ab");
    value.SetText("a much longer text than before");
    EXPECT_EQ(TextOf(value), "a much longer text than before");
    EXPECT_EQ(value.ByteSize(), 30u);
}

// Resetting a text doesn't release anything, so an address taken before still names the value's
// buffer, now with an empty text in it.
TEST(TypedValueSetText, ResetEmptiesTheTextAndKeepsTheBuffer) {
    CTypedValue value("localhost");
    const void* buffer = value.PayloadPointer();
    value.ResetPayload();
    EXPECT_EQ(TextOf(value), "");
    EXPECT_EQ(value.PayloadPointer(), buffer);
    // The emptied buffer is judged by its text, so this needs a new one.
    value.SetText("localhost");
    EXPECT_EQ(TextOf(value), "localhost");
}

// Offset 6 is the "w". The five characters fit, so source and target lie in the same buffer;
// clearing or releasing that buffer before the text is read would destroy the source.
TEST(TypedValueSetText, TextFromInsideItsOwnBuffer) {
    CTypedValue value("hello world");
    value.SetText(static_cast<const char*>(value.PayloadPointer()) + 6);
    EXPECT_EQ(TextOf(value), "world");
}

// A null text leaves the old one in place here, although constructing a value from null gives an
// empty text. Unlike the number setters, SetText changes the kind of a value that holds a number.
TEST(TypedValueSetText, NullChangesNothingAndANumberBecomesText) {
    CTypedValue text("keep");
    text.SetText(static_cast<const char*>(nullptr));
    EXPECT_EQ(TextOf(text), "keep");

    CTypedValue number = Double(2.5);
    number.SetText(CByteString("COM4:"));
    EXPECT_EQ(number.GetKind(), ValueKind::Text);
    EXPECT_EQ(TextOf(number), "COM4:");
}

TEST(TypedValueCopy, CopiesOwnTheirText) {
    CTypedValue original("COM1:");
    CTypedValue constructed(original);
    // Begins as a number, so that the assignment also has to change the kind and get a buffer
    // where there was none.
    CTypedValue assigned(7);
    assigned = original;
    EXPECT_NE(constructed.PayloadPointer(), original.PayloadPointer());
    EXPECT_NE(assigned.PayloadPointer(), original.PayloadPointer());
    // As long as the old text and so written in place: a copy that shared the buffer would now
    // read "COM9:" too.
    original.SetText("COM9:");
    EXPECT_EQ(TextOf(constructed), "COM1:");
    EXPECT_EQ(TextOf(assigned), "COM1:");
}

// 2.05 has the text "2.04", so a copy made by way of the text would lose bytes that this
// comparison looks at.
TEST(TypedValueCopy, CopiesOfNumbersKeepKindAndBytes) {
    const CTypedValue original = Double(2.05);
    const CTypedValue copy(original);
    EXPECT_EQ(copy.GetKind(), ValueKind::Double);
    EXPECT_TRUE(SamePayload(copy, original, 8));
}

// Releasing the target's buffer before reading the source would lose the text, since both are the
// same object. The operator and Assign are each tried.
TEST(TypedValueCopy, AssigningItselfKeepsTheText) {
    CTypedValue value("COM1:");
    CTypedValue& same = value;
    value = same;
    value.Assign(same);
    EXPECT_EQ(TextOf(value), "COM1:");
}

// kind and text describe the target after the assignment, not the source.
struct AssignCase {
    const char* name;
    CTypedValue (*target)();
    CTypedValue (*source)();
    ValueKind kind;
    const char* text;
};

// A target that is a text or has no kind takes the source's kind, and a number given a text
// becomes a text. A number given another number keeps its kind and receives the bytes as they are:
// short -2 is 0xFFFE, which a long reads as 65534.
TEST(TypedValueAssign, KindAndTextFollowTheRules) {
    static const AssignCase cases[] = {
        {"long given text becomes text", [] { return CTypedValue(5); },
         [] { return CTypedValue("COM3:"); }, ValueKind::Text, "COM3:"},
        {"no kind given long becomes that long", [] { return CTypedValue(); },
         [] { return CTypedValue(57600); }, ValueKind::Long, "57600"},
        {"no kind given text", [] { return CTypedValue(); }, [] { return CTypedValue("x"); },
         ValueKind::Text, "x"},
        {"long given short keeps its kind and takes the bytes", [] { return CTypedValue(5); },
         [] { return Short(-2); }, ValueKind::Long, "65534"},
        {"text given a longer text", [] { return CTypedValue("ab"); },
         [] { return CTypedValue("a longer text"); }, ValueKind::Text, "a longer text"},
        {"text given a long becomes that long", [] { return CTypedValue("COM1:"); },
         [] { return CTypedValue(7056); }, ValueKind::Long, "7056"},
        {"text given no value loses its text", [] { return CTypedValue("COM1:"); },
         [] { return CTypedValue(); }, ValueKind::None, ""},
    };
    for (const AssignCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTypedValue target = c.target();
        // The source is a temporary that is gone after this statement, so the checks below also
        // need the target to hold a text of its own.
        target.Assign(c.source());
        EXPECT_EQ(target.GetKind(), c.kind);
        EXPECT_EQ(TextOf(target), c.text);
    }
}

// The makers at the top of the file rest on this rule: without it Made would return values of no
// kind.
TEST(TypedValueSetters, AValueWithoutKindTakesTheSettersKind) {
    CTypedValue value;
    const int16_t number = -2;
    value.SetShort(&number);
    EXPECT_EQ(value.GetKind(), ValueKind::Short);
    EXPECT_EQ(TextOf(value), "-2");
}

TEST(TypedValueSetters, ANumberKeepsItsKindAndTheBytesStayUnconverted) {
    // -1 sets all four bytes to 0xFF. If the upper two were not cleared, the result would be
    // 0xFFFFFFFE, which is -2 and would look like a proper conversion.
    CTypedValue value(-1);
    const int16_t number = -2;
    value.SetShort(&number);  // the first four bytes are cleared, then two are stored
    EXPECT_EQ(value.GetKind(), ValueKind::Long);
    EXPECT_EQ(value.AsLong(), 0xFFFE);
}

// A text doesn't keep its kind as a number does: four bytes stored under the kind Text would later
// be taken for part of a buffer's address.
TEST(TypedValueSetters, ATextGivenANumberBecomesThatNumber) {
    CTypedValue value("a text that owns a buffer");
    const int32_t speed = 9600;
    value.SetLong(&speed);
    EXPECT_EQ(value.GetKind(), ValueKind::Long);
    EXPECT_EQ(TextOf(value), "9600");
}

// Null is refused before the kind is looked at or anything is cleared, so even the setter of
// another kind leaves the long 12 whole.
TEST(TypedValueSetters, ANullNumberChangesNothing) {
    CTypedValue value(12);
    value.SetLong(nullptr);
    value.SetDouble(nullptr);
    EXPECT_EQ(value.GetKind(), ValueKind::Long);
    EXPECT_EQ(value.AsLong(), 12);
}

// Numbers and the address of a text share the same payload bytes. A change of kind across that
// border must drop them: the bits of 2.5 would otherwise be followed as an address, and a buffer's
// address would show up as a long.
TEST(TypedValueKind, ChangingIntoOrOutOfTextNeverTakesBytesForAPointer) {
    CTypedValue number = Double(2.5);
    number.SetKind(ValueKind::Text);
    EXPECT_EQ(TextOf(number), "");
    EXPECT_EQ(number.ByteSize(), 0u);
    // The emptied value must be ready for use: SetText finds no buffer to reuse and has to get
    // one.
    number.SetText("now a text");
    EXPECT_EQ(TextOf(number), "now a text");

    CTypedValue text("COM1:");
    text.SetKind(ValueKind::Long);
    EXPECT_EQ(text.AsLong(), 0);
    EXPECT_EQ(TextOf(text), "0");
}

// The payload to release is passed in and need not be the value's own, so the value keeps its 5.
// The buffer comes from new char[], as a text's payload owns it, and the address in the payload is
// set to null so that it can't be released twice.
TEST(TypedValueRelease, ReleaseActsOnTheGivenPayload) {
    CTypedValue value(5);
    TypedPayload payload{};
    char* buffer = new char[4]{'a', 'b', 'c', 0};
    // The payload is an array of raw bytes, so the address is copied in and out with memcpy.
    std::memcpy(payload.bytes, &buffer, sizeof buffer);
    value.ReleasePayload(&payload, ValueKind::Text);  // frees it: the leak checker would see
    // Begins as the old address, so the null checked below can only have come from the payload.
    char* after = buffer;
    std::memcpy(&after, payload.bytes, sizeof after);
    EXPECT_EQ(after, nullptr);
    EXPECT_EQ(value.AsLong(), 5);
}

// Counts the releases that go through the value's releaser.
class CCountingValue : public CTypedValue {
public:
    explicit CCountingValue(const char* text) : CTypedValue(text) {}
    // Counts texts alone, as numbers own no buffer. The call to the base has to stay, since it
    // does the actual release. By the rules of C++, a call made while the base is being
    // constructed or destroyed doesn't reach this override, so a release at the end of the value's
    // life is not in the count.
    void ReleasePayload(TypedPayload* payload, ValueKind kind) override {
        if (kind == ValueKind::Text) {
            ++m_textReleases;
        }
        CTypedValue::ReleasePayload(payload, kind);
    }
    int m_textReleases = 0;
};

// "tiny" fits in the room of "short", so the count stays 0. The longer text replaces the buffer
// and makes it 1, and the change to a number gives up that second buffer and makes it 2. Code that
// freed a buffer directly would leave the count behind.
TEST(TypedValueRelease, EveryReleaseGoesThroughTheReleaser) {
    CCountingValue value("short");
    value.SetText("tiny");  // reused: nothing released
    EXPECT_EQ(value.m_textReleases, 0);
    value.SetText("a text longer than the buffer");
    EXPECT_EQ(value.m_textReleases, 1);
    const int32_t number = 1;
    value.SetLong(&number);
    EXPECT_EQ(value.m_textReleases, 2);
}

}  // namespace
