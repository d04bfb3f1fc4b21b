// The one UTF-8/UTF-16 conversion: whole texts in every script both ways, and one U+FFFD for
// what cannot be decoded.
#include <gtest/gtest.h>

#include <string>

#include "system/WideText.h"

namespace {

// UTF-16 units as wchar_t, whatever the width of wchar_t here.
std::wstring Units(std::initializer_list<char32_t> units) {
    std::wstring text;
    for (char32_t unit : units) {
        text.push_back(static_cast<wchar_t>(unit));
    }
    return text;
}

// The wide form of a code point above U+FFFF: a surrogate pair on Windows, itself on Linux.
std::wstring Astral(char32_t c) {
    if (sizeof(wchar_t) == 2) {
        c -= 0x10000;
        return Units({0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)});
    }
    return Units({c});
}

TEST(WideText, RoundTripsTextOfEveryScript) {
    const struct {
        const char* name;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"empty", "", L""},
        {"ascii path", "C:\\corvinetta/settings", L"C:\\corvinetta/settings"},
        {"cyrillic", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", Units({0x418, 0x432, 0x430, 0x43D})},
        {"latin", "run-M\xC3\xBCller", Units({'r', 'u', 'n', '-', 'M', 0xFC, 'l', 'l', 'e', 'r'})},
        {"three bytes", "\xE2\x82\xAC\xEF\xBF\xBF", Units({0x20AC, 0xFFFF})},
        {"four bytes", "\xF0\x9F\x93\x81", Astral(0x1F4C1)},
        {"highest", "\xF4\x8F\xBF\xBF", Astral(0x10FFFF)},
        {"inner NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
        EXPECT_EQ(Utf8FromWide(c.wide), c.utf8);
    }
}

TEST(WideText, EachByteThatStartsNoSequenceIsOneReplacement) {
    const wchar_t r = 0xFFFD;
    const struct {
        const char* name;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        // The Windows-1251 bytes of "Диск": none of them starts a UTF-8 sequence here.
        {"code page 1251", "\xC4\xE8\xF1\xEA", Units({r, r, r, r})},
        {"lone continuation", "a\x80z", Units({'a', r, 'z'})},
        {"cut short at the end", "ab\xD0", Units({'a', 'b', r})},
        {"cut short inside", "\xE2\x82z", Units({r, r, 'z'})},
        {"overlong slash", "\xC0\xAF", Units({r, r})},
        {"overlong three bytes", "\xE0\x80\xAF", Units({r, r, r})},
        {"surrogate", "\xED\xA0\x80", Units({r, r, r})},
        {"above U+10FFFF", "\xF4\x90\x80\x80", Units({r, r, r, r})},
        {"not a lead byte", "\xF8\x88\x80\x80\x80", Units({r, r, r, r, r})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
    }
}

TEST(WideText, AnUnpairedSurrogateIsOneReplacement) {
    if (sizeof(wchar_t) != 2) {
        GTEST_SKIP() << "surrogates are UTF-16's; a 32-bit wchar_t holds code points";
    }
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(Utf8FromWide(Units({'a', 0xD800, 'b'})), "a" + r + "b");
    EXPECT_EQ(Utf8FromWide(Units({'a', 0xDC00})), "a" + r);
    EXPECT_EQ(Utf8FromWide(Units({0xDC00, 0xD800})), r + r);
    EXPECT_EQ(Utf8FromWide(Units({0xD83D})), r);
}

}  // namespace
