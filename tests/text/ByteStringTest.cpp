/*
 * Checks when a byte string owns a buffer, how large that buffer is and which bytes lie behind the
 * contents. A string starts without a buffer, takes one in whole steps when something is appended,
 * and keeps it through Clear and shorter assignments until Release hands it back. Lengths and not
 * NUL bytes mark the end of the contents, so the helpers below read by Length() or Capacity(), and
 * the tests compare the unused tail as well. The last tests cover the mapping of wide units to
 * bytes and the use of a string after Release.
 */
#include "text/ByteString.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Built from pointer and length, so NUL bytes inside the contents take part in a comparison, which
// a plain C string would cut off.
std::string Contents(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

// Every byte of the buffer, contents and the zero bytes behind them.
std::string WholeBuffer(const CByteString& text) {
    // Reads the raw buffer for its full capacity, so it is called here only on strings that own
    // one.
    return std::string(text.Buffer(), text.Capacity());
}

// The last check compares addresses, not characters: a string without a buffer must answer the one
// shared empty text.
void ExpectUnallocated(const CByteString& text) {
    EXPECT_EQ(text.Length(), 0u);
    EXPECT_EQ(text.Capacity(), 0u);
    EXPECT_EQ(text.Buffer(), nullptr);
    EXPECT_EQ(text.Text(), CByteString::s_emptyText);
}

TEST(ByteStringTest, NewStringIsUnallocatedWithAnEmptyText) {
    CByteString text;
    ExpectUnallocated(text);
    EXPECT_STREQ(text.Text(), "");

    CByteString fromNull(static_cast<const char*>(nullptr));
    ExpectUnallocated(fromNull);

    // Null sources count as nothing to append, even with a count of 5 or 3 beside them. One check
    // after the whole run is enough, because a buffer taken by any of these calls would still show
    // in the capacity.
    text.Append(nullptr);
    text.AppendBytes(nullptr, 5);
    text.AppendWide(nullptr);
    text.AppendWideUnits(nullptr, 3);
    text.Clear();
    text.SetLength(0);
    ExpectUnallocated(text);
}

// The counterpart of the null sources above: a valid pointer with zero bytes behind it still takes
// the first step of 200, since the closing NUL alone needs one byte.
TEST(ByteStringTest, AppendingNothingFromARealPointerAllocates) {
    struct Case {
        const char* name;
        void (*append)(CByteString&);
    };
    const Case cases[] = {
        {"Append of an empty text", [](CByteString& s) { s.Append(""); }},
        {"AppendBytes of 0 bytes", [](CByteString& s) { s.AppendBytes("xyz", 0); }},
        {"Assign of an unallocated string", [](CByteString& s) { s.Assign(CByteString()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CByteString text;
        c.append(text);
        EXPECT_EQ(text.Capacity(), 200u);
        EXPECT_EQ(text.Length(), 0u);
        ASSERT_NE(text.Buffer(), nullptr);
        EXPECT_EQ(text.Buffer()[0], 0);
        // Empty contents still answer the shared empty text, not the buffer.
        EXPECT_EQ(text.Text(), CByteString::s_emptyText);
    }
    // The constructors follow the same rule, so an empty string can be allocated or not, depending
    // on how it was made.
    EXPECT_EQ(CByteString("").Capacity(), 200u);
    const CByteString unallocated;
    EXPECT_EQ(CByteString(unallocated).Capacity(), 200u);  // a copy is always allocated
}

// A capacity given at construction is used as it stands: 50 stays 50 and is not rounded up to a
// step of 200.
TEST(ByteStringTest, InitWithACapacityAllocatesExactlyThatMuch) {
    CByteString text(50);
    EXPECT_EQ(text.Capacity(), 50u);
    EXPECT_EQ(text.Length(), 0u);
    EXPECT_EQ(WholeBuffer(text), std::string(50, '\0'));
    // A step of 0 means the default step.
    CByteString defaultStep(0, 0);
    defaultStep.Append("x");
    EXPECT_EQ(defaultStep.Capacity(), 200u);
}

TEST(ByteStringTest, GrowsInWholeStepsAboveTheNeed) {
    struct Case {
        const char* name;
        uint32_t step;
        uint32_t first;
        uint32_t second;
        uint32_t capacity;
    };
    // The need is the length plus one NUL, and a new buffer gets the first multiple of the step
    // strictly above it. 199 bytes need 200, so a fresh string goes to 400. 100 then 99 bytes also
    // need 200, but the 200 already there suffice and nothing grows. 450 then 400 bytes need 851
    // and end at 1000.
    const Case cases[] = {
        {"5 bytes", 200, 5, 0, 200},
        {"198 bytes leave room for the NUL", 200, 198, 0, 200},
        {"199 bytes need exactly one step", 200, 199, 0, 400},
        {"5 then 195 need 201", 200, 5, 195, 400},
        {"100 then 99 fit", 200, 100, 99, 200},
        {"100 then 100 grow", 200, 100, 100, 400},
        {"linear, never doubling", 200, 450, 400, 1000},
        {"a step of 16", 16, 20, 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With an initial capacity of 0 the final size comes from the step and the appends alone.
        CByteString text(0, c.step);
        const std::string first(c.first, 'a');
        const std::string second(c.second, 'b');
        text.AppendBytes(first.data(), c.first);
        // Rows with a second count of 0 still make this call with a valid pointer, and it must
        // leave the capacity as it was.
        text.AppendBytes(second.data(), c.second);
        EXPECT_EQ(text.Capacity(), c.capacity);
        EXPECT_EQ(text.Length(), c.first + c.second);
        // Growth keeps the contents and zero-fills everything behind them.
        std::string expected = first + second;
        expected.resize(c.capacity, '\0');
        EXPECT_EQ(WholeBuffer(text), expected);
    }
}

TEST(ByteStringTest, NulBytesAreContents) {
    CByteString text;
    text.AppendBytes("a\0b", 3);
    ASSERT_EQ(text.Length(), 3u);
    EXPECT_EQ(Contents(text), std::string("a\0b", 3));

    CByteString copy(text);
    EXPECT_EQ(copy.Length(), 3u);
    EXPECT_TRUE(copy.Equals(text));

    // The target starts longer than the source, so a length of 3 shows that the old text leaves
    // nothing behind in the contents.
    CByteString assigned("something longer");
    assigned.Assign(text);
    EXPECT_EQ(assigned.Length(), 3u);
    EXPECT_TRUE(assigned.Equals(text));

    CByteString viaOperator;
    viaOperator = text;
    EXPECT_TRUE(viaOperator.Equals(text));

    // AppendString takes the other string only up to its first NUL.
    CByteString appended;
    appended.AppendString(text);
    EXPECT_EQ(Contents(appended), "a");
}

TEST(ByteStringTest, Equals) {
    CByteString withNul;
    withNul.AppendBytes("ab\0", 3);
    CByteString allocatedEmpty("");
    struct Case {
        const char* name;
        CByteString left;
        CByteString right;
        bool equal;
    };
    // Temporaries in the rows are built directly in their members. That keeps the unallocated rows
    // unallocated, since a copy would own a buffer.
    const Case cases[] = {
        {"same text", CByteString("ab"), CByteString("ab"), true},
        {"different byte", CByteString("ab"), CByteString("ac"), false},
        {"a trailing NUL counts", CByteString("ab"), withNul, false},
        {"allocated and unallocated empty", allocatedEmpty, CByteString(), true},
        {"two unallocated", CByteString(), CByteString(), true},
        {"empty and not", CByteString(), CByteString("a"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.left.Equals(c.right), c.equal);
        // Swapping the sides must not change the answer, for instance when only one of them has a
        // buffer.
        EXPECT_EQ(c.right.Equals(c.left), c.equal);
    }
}

TEST(ByteStringTest, CopyAndAssignKeepEachTheirOwnBuffer) {
    CByteString original("abc");
    CByteString copy(original);
    EXPECT_NE(copy.Buffer(), original.Buffer());
    // Changing the original after the copy would show in the copy if the two shared a buffer.
    original.Append("def");
    EXPECT_EQ(Contents(copy), "abc");

    CByteString big(std::string(300, 'x').c_str());
    ASSERT_EQ(big.Capacity(), 400u);
    big.Assign(original);
    EXPECT_EQ(Contents(big), "abcdef");
    EXPECT_EQ(big.Capacity(), 400u);  // never shrinks
    // The 394 zeros are 400 minus the 6 bytes of the new text: the old x bytes behind it are
    // wiped, not just left outside the length.
    EXPECT_EQ(WholeBuffer(big), "abcdef" + std::string(394, '\0'));

    // Self-assignment through a second name. The text would be lost if the target were emptied
    // before the source was read.
    CByteString& alias = big;
    big = alias;
    EXPECT_EQ(Contents(big), "abcdef");
}

TEST(ByteStringTest, ClearKeepsTheCapacity) {
    CByteString text(std::string(250, 'z').c_str());
    text.Clear();
    EXPECT_EQ(text.Length(), 0u);
    EXPECT_EQ(text.Capacity(), 400u);
    // 250 bytes and a NUL took 400, and Clear zeroes that whole buffer, not only the first byte.
    EXPECT_EQ(WholeBuffer(text), std::string(400, '\0'));
}

TEST(ByteStringTest, SetLengthShortensAndLengthens) {
    CByteString text("hello");
    // Shortening puts a NUL at the new end, so the buffer now starts with h, e, NUL, l, o.
    text.SetLength(2);
    EXPECT_EQ(Contents(text), "he");
    EXPECT_STREQ(text.Text(), "he");
    // Lengthening inside the buffer uncovers what it holds: the cut-away bytes stay.
    text.SetLength(4);
    EXPECT_EQ(Contents(text), std::string("he\0l", 4));
    EXPECT_EQ(text.Capacity(), 200u);
}

// SetLength takes the requested number as the new capacity, without a step and without a byte for
// a closing NUL. The contents can then fill the capacity, so such a string has to be read by its
// length.
TEST(ByteStringTest, SetLengthAtOrAboveTheCapacityGrowsToExactlyThat) {
    CByteString text("abc");
    text.SetLength(300);
    EXPECT_EQ(text.Capacity(), 300u);
    EXPECT_EQ(text.Length(), 300u);
    EXPECT_EQ(WholeBuffer(text), "abc" + std::string(297, '\0'));

    // The next append grows by steps again and keeps all 300 bytes.
    text.Append("x");
    EXPECT_EQ(text.Length(), 301u);
    // 300 bytes, the x and a NUL need 302, and the next multiple of 200 is 400.
    EXPECT_EQ(text.Capacity(), 400u);
    EXPECT_EQ(Contents(text), "abc" + std::string(297, '\0') + "x");

    CByteString exact("abc");
    // The boundary case: a length equal to the capacity is accepted and leaves the capacity at
    // 200.
    exact.SetLength(200);
    EXPECT_EQ(exact.Capacity(), 200u);
    EXPECT_EQ(exact.Length(), 200u);

    CByteString unallocated;
    unallocated.SetLength(10);
    EXPECT_EQ(unallocated.Capacity(), 10u);
    EXPECT_EQ(unallocated.Length(), 10u);
    EXPECT_EQ(WholeBuffer(unallocated), std::string(10, '\0'));
}

// CopyOut returns a new block of count + 1 bytes that the caller owns: at most count bytes of the
// contents, then zeros to the end.
TEST(ByteStringTest, CopyOut) {
    const CByteString hello("hello");
    const CByteString allocatedEmpty("");
    CByteString shortened("hello");
    shortened.SetLength(2);
    // The strings themselves, not copies: a copy would not hold the bytes behind the length.
    struct Case {
        const char* name;
        const CByteString* source;
        uint32_t count;
        std::string block;  // all count + 1 bytes
    };
    const Case cases[] = {
        {"part of the text", &hello, 2, std::string("he\0", 3)},
        {"more than the text", &hello, 10, "hello" + std::string(6, '\0')},
        {"allocated empty", &allocatedEmpty, 5, std::string(6, '\0')},
        {"nothing past the length", &shortened, 4, std::string("he\0\0\0", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block is released with delete[], hence the array form of the pointer.
        std::unique_ptr<char[]> block(c.source->CopyOut(c.count));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(block.get(), c.count + 1), c.block);
    }
    // NUL bytes inside the contents are copied like any other.
    CByteString withNul;
    withNul.AppendBytes("a\0b", 3);
    std::unique_ptr<char[]> all(withNul.CopyOut(3));
    EXPECT_EQ(std::string(all.get(), 4), std::string("a\0b\0", 4));

    // No buffer or a count of 0 gives null, whereas the allocated empty string above gives a block
    // of zeros.
    EXPECT_EQ(CByteString().CopyOut(5), nullptr);
    EXPECT_EQ(CByteString("hello").CopyOut(0), nullptr);
}

TEST(ByteStringTest, WideUnitsMapToBytes) {
    struct Case {
        char16_t unit;
        unsigned char byte;
    };
    // In these rows U+0041 and U+00E9 keep their value. From U+0410 to U+0451 the low byte grows
    // by 0xB0 and is cut to 8 bits: 0x10 gives 0xC0, and 0x50 gives 0x100, which leaves 0x00. The
    // others grow by 0x30: 0x01 gives 0x31 and 0xAC gives 0xDC.
    const Case cases[] = {
        {u'\u0041', 0x41}, {u'\u00E9', 0xE9}, {u'\u0410', 0xC0}, {u'\u042F', 0xDF},
        {u'\u0430', 0xE0}, {u'\u044F', 0xFF}, {u'\u0401', 0x31}, {u'\u0451', 0x01},
        {u'\u0450', 0x00}, {u'\u0480', 0xB0}, {u'\u20AC', 0xDC}, {u'\u040F', 0x3F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.unit));
        EXPECT_EQ(CByteString::WideUnitToByte(c.unit), c.byte);
        const char16_t text[] = {c.unit, 0};
        // The leading character proves that the byte is added behind existing text, and makes a
        // mapped NUL visible as a second byte.
        CByteString appended("<");
        appended.AppendWide(text);
        EXPECT_EQ(Contents(appended), std::string("<") + static_cast<char>(c.byte));
    }
}

TEST(ByteStringTest, AppendWide) {
    CByteString text;
    text.AppendWide(u"\u0410\u0451\u0041");
    EXPECT_EQ(Contents(text), "\xC0\x01\x41");

    // A unit that maps to NUL still counts.
    CByteString withNul;
    withNul.AppendWide(u"A\u0450B");
    EXPECT_EQ(Contents(withNul), std::string("A\0B", 3));

    // The zero unit is only a terminator for AppendWide, not for AppendWideUnits.
    CByteString units;
    const char16_t pair[] = {u'A', 0};
    units.AppendWideUnits(pair, 2);
    EXPECT_EQ(Contents(units), std::string("A\0", 2));

    CByteString empty;
    empty.AppendWide(u"");
    // An empty wide text takes no buffer, unlike Append with an empty byte text.
    ExpectUnallocated(empty);
}

TEST(ByteStringTest, AppendWideTakesAtMost65535Units) {
    // The three sizes lie at the limit, one above it, where a 16-bit count would wrap to 0, and
    // well beyond it.
    for (size_t units : {size_t{65535}, size_t{65536}, size_t{70000}}) {
        SCOPED_TRACE(units);
        std::vector<char16_t> wide(units, u'\u0430');
        wide.push_back(0);
        CByteString text;
        text.AppendWide(wide.data());
        EXPECT_EQ(text.Length(), 65535u);
        EXPECT_EQ(Contents(text), std::string(65535, '\xE0'));
    }
}

// Release returns the string to its unallocated state but not to its default settings, so a later
// append allocates by the step chosen at construction.
TEST(ByteStringTest, ReleaseAndReuse) {
    CByteString text(0, 16);
    text.Append("abc");
    text.Release();
    ExpectUnallocated(text);
    text.Release();  // twice is harmless
    ExpectUnallocated(text);

    text.Append("x");
    EXPECT_EQ(Contents(text), "x");
    EXPECT_EQ(text.Capacity(), 16u);  // the step survives

    CByteString standard("abc");
    standard.Release();
    standard.Append("x");
    EXPECT_EQ(standard.Capacity(), 200u);
    EXPECT_EQ(standard.Length(), 1u);
    EXPECT_STREQ(standard.Text(), "x");
}

}  // namespace
