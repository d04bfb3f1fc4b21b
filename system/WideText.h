#pragma once
// The one conversion between the program's text (UTF-8) and the system's wide text (UTF-16 in
// wchar_t, as Windows takes it), for every call that hands the system a name or a text and
// every text the system gives back.
//
// Invalid input has one rule both ways: what cannot be decoded becomes U+FFFD, never dropped
// and never read in another code page. In UTF-8 every byte that does not begin a whole,
// shortest-form sequence of a code point (surrogates and values above U+10FFFF are none) is
// one U+FFFD; the next byte starts afresh. In UTF-16 every unpaired surrogate is one U+FFFD.
// A NUL passes through as any other character.

#include <string>
#include <string_view>

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
