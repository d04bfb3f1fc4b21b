#pragma once
// The program's two text formatters and the number conversions they are built from.
//
// FormatPrintf: a small printf-like grammar, '%' [flags + space - 0] [width or *] [l L h]
// and one of d i u x X c s %. The width is read and ignored ('*' still takes its argument);
// any other conversion character drops the '%' and what was read after it and stays ordinary
// text. The text ends at its first NUL (a 'c' of 0). Returns 1 when a non-empty text was
// produced, else 0.
// FormatTyped: the program's typed grammar, '%' ['+'] ['?'] [width] ['.' precision]
// [B O X x] and one of L I F f C S s; "%%" writes one '%'. NUL bytes are kept. Returns the
// length of the text; an invalid type empties the output and returns 0.
//   'L' signed 32 bits, 'I' the low 16 bits, 'C' the low 8 bits ('C' alone writes the byte
//   itself); decimal, or 'B' binary, 'O' octal, 'X'/'x' hexadecimal ('?' keeps leading zero
//   bytes). Without '+' a negative 'L' reads as its unsigned 32 bits: "%L" of -5 gives
//   "4294967291", "%+L" gives "-5".
//   's' a NUL-terminated text, 'S' a const char16_t* ended by a zero unit (mapped to bytes
//   as CByteString::AppendWide does); both written up to their first NUL, or with 'X'/'x' as
//   a hexadecimal dump of width bytes (zero bytes past the text's end; no width: the text up
//   to its NUL). A dump stops at 49 bytes, what the scratch area holds. A null text writes
//   nothing in either form.
//   'F' and 'f' take no argument and write nothing. A width above 64 or a precision above 21
//   reads as 0; the precision is used by no type.
// Both replace the output's contents only once the whole text is built, so an argument may
// point into the output itself. A null format empties the output and returns 0. Numbers and
// characters are passed as 32-bit integers, texts as pointers.

#include <cstdint>

#include "text/ByteString.h"

// The size of the scratch area that IntToText, HexOfValue and HexOfBytes write into:
// 99 characters and a NUL.
constexpr uint32_t kFormatScratchSize = 100;

int FormatPrintf(CByteString& output, const char* format, ...);
int FormatTyped(CByteString& output, const char* format, ...);

// Digits of value in radix 2 to 10 into a zero-filled scratch area of kFormatScratchSize
// bytes. With signFlag a negative value gets '-' and the digits of its magnitude; without
// it the same 32 bits read as an unsigned number (-1 gives "4294967295"). Null for a null
// scratch or a radix outside 2 to 10.
char* IntToText(char* scratch, int32_t value, int signFlag, uint32_t radix);
// Hexadecimal digits of value, two per byte, high nibble first, byteWidth 1 to 4 (other
// widths are taken as the nearer of 1 and 4); leading zero bytes within the width are
// dropped unless keep is set (at least one byte is shown). Null for a null scratch.
char* HexOfValue(char* scratch, uint32_t value, uint32_t byteWidth, int keep, int upper);
// Two hexadecimal digits per byte; a count of -1 means up to the first NUL. A count of 0 or
// below -1 leaves the scratch unchanged. At most 49 bytes fit the scratch area: longer dumps
// are cut there. Null when either pointer is null.
char* HexOfBytes(char* scratch, const void* bytes, int upper, int32_t count);

// An optional sign at the very start, then decimal digits up to the first other byte (no
// spaces skipped); wraps modulo 2^32. 0 for null or empty text.
int32_t TextToInt(const char* text);
// The last '.' or ',' is the decimal point, earlier ones separate thousands; every other
// non-digit is passed over (so "-2.5" gives 2.5). The scan stops after the first character
// past position 10,000. 0.0 for null or empty text.
double TextToDouble(const char* text);
// Bytes before the NUL; 0 for null.
uint32_t TextLength(const char* text);
// The first position holding the byte, the terminating NUL included (a search for 0 finds
// the end); null when absent or for a null text.
const char* FindChar(const char* text, char byte);
