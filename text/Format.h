#pragma once
// The program's two text formatters and the number conversions they are built from.
//
// FormatPrintf: a small printf-like grammar, '%' [flags + space - 0] [width or *] [l L h]
// and one of d i u x X c s %. Returns 1 when a non-empty text was produced, else 0.
// FormatTyped: the program's typed grammar, '%' ['+'] ['?'] [width] ['.' precision]
// [B O X x] and one of L I F f C S s. Returns the length of the text, 0 on an invalid type.
// Both replace the output's contents only once the whole text is built, so an argument may
// point into the output itself. Numbers and characters are passed as 32-bit integers, texts
// as pointers ('S' takes a const char16_t* ended by a zero unit).

#include <cstdint>

#include "text/ByteString.h"

// The size of the scratch area that IntToText, HexOfValue and HexOfBytes write into:
// 99 characters and a NUL.
constexpr uint32_t kFormatScratchSize = 100;

int FormatPrintf(CByteString& output, const char* format, ...);
int FormatTyped(CByteString& output, const char* format, ...);

// Digits of value in radix 2 to 10 into a zero-filled scratch area of kFormatScratchSize
// bytes; a negative value gets '-' when signFlag is set. Null for a null scratch or a radix
// outside 2 to 10.
char* IntToText(char* scratch, int32_t value, int signFlag, uint32_t radix);
// Hexadecimal digits of value, two per byte, byteWidth 1 to 4; leading zero bytes are
// dropped unless keep is set (at least one byte is shown).
char* HexOfValue(char* scratch, uint32_t value, uint32_t byteWidth, int keep, int upper);
// Two hexadecimal digits per byte; a count of -1 means up to the first NUL. At most 49 bytes
// fit the scratch area: longer dumps are cut there.
char* HexOfBytes(char* scratch, const void* bytes, int upper, int32_t count);

int32_t TextToInt(const char* text);
double TextToDouble(const char* text);
uint32_t TextLength(const char* text);
// The first position holding the byte, the terminating NUL included; null when absent.
const char* FindChar(const char* text, char byte);
