#include "text/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>

namespace {

// A hexadecimal dump of a text never holds more bytes than fit the scratch area with its NUL.
constexpr uint32_t kMaxDumpBytes = (kFormatScratchSize - 1) / 2;
// TextToDouble stops after the first character past this position.
constexpr uint32_t kLastScannedPosition = 10000;

// Wraps the variable list so the conversion readers can each take their own argument.
struct CArguments {
    va_list list;

    int32_t NextInt() { return va_arg(list, int32_t); }
    const char* NextText() { return va_arg(list, const char*); }
    const char16_t* NextWideText() { return va_arg(list, const char16_t*); }
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char HexDigit(uint32_t nibble, int upper) {
    if (nibble < 10) {
        return static_cast<char>('0' + nibble);
    }
    return static_cast<char>((upper ? 'A' : 'a') + nibble - 10);
}

// Reads a run of digits; a value above the limit reads as 0. The value saturates so that a
// long run cannot wrap back into range.
const char* ReadBoundedDecimal(const char* p, uint32_t limit, uint32_t& value) {
    value = 0;
    for (; IsDigit(*p); ++p) {
        if (value <= limit) {
            value = value * 10 + static_cast<uint32_t>(*p - '0');
        }
    }
    if (value > limit) {
        value = 0;
    }
    return p;
}

void AppendByte(CByteString& text, char byte) {
    text.AppendBytes(&byte, 1);
}

// Only once the whole text is built is the output touched, so arguments may point into it.
void ReplaceContents(CByteString& output, const CByteString& text, uint32_t count) {
    output.Clear();
    output.AppendBytes(text.Text(), count);
}

// ---- FormatPrintf ----

struct CPrintfConversion {
    char sign = 0;      // '+', ' ' or 0
    bool half = false;  // 'h': the low 16 bits, unsigned
};

const char* ReadPrintfFlags(const char* p, CPrintfConversion& conversion) {
    for (;; ++p) {
        switch (*p) {
            case '+':
                conversion.sign = '+';
                break;
            case ' ':
                if (conversion.sign != '+') {
                    conversion.sign = ' ';
                }
                break;
            case '-':
            case '0':
                break;
            default:
                return p;
        }
    }
}

// The width is read and ignored; '*' still takes its argument.
const char* SkipPrintfWidth(const char* p, CArguments& args) {
    if (*p == '*') {
        args.NextInt();
        return p + 1;
    }
    while (IsDigit(*p)) {
        ++p;
    }
    return p;
}

const char* ReadPrintfSize(const char* p, CPrintfConversion& conversion) {
    if (*p == 'l' || *p == 'L') {
        return p + 1;
    }
    if (*p == 'h') {
        conversion.half = true;
        return p + 1;
    }
    return p;
}

int32_t NextPrintfInt(CArguments& args, const CPrintfConversion& conversion) {
    const int32_t value = args.NextInt();
    return conversion.half ? (value & 0xFFFF) : value;
}

// Appends one conversion; false when the character is none, so that it stays ordinary text.
bool AppendPrintfConversion(CByteString& text, char type, const CPrintfConversion& conversion,
                            CArguments& args) {
    char scratch[kFormatScratchSize] = {};
    switch (type) {
        case 'd':
        case 'i': {
            const int32_t value = NextPrintfInt(args, conversion);
            if (conversion.sign != 0 && value >= 0) {
                AppendByte(text, conversion.sign);
            }
            text.Append(IntToText(scratch, value, 1, 10));
            return true;
        }
        case 'u': {
            const int32_t value = NextPrintfInt(args, conversion);
            if (conversion.sign != 0) {
                AppendByte(text, conversion.sign);
            }
            text.Append(IntToText(scratch, value, 0, 10));
            return true;
        }
        case 'x':
        case 'X': {
            const auto value = static_cast<uint32_t>(NextPrintfInt(args, conversion));
            text.Append(HexOfValue(scratch, value, conversion.half ? 2 : 4, 0, 1));
            return true;
        }
        case 'c':
            AppendByte(text, static_cast<char>(args.NextInt() & 0xFF));
            return true;
        case 's':
            text.Append(args.NextText());
            return true;
        case '%':
            AppendByte(text, '%');
            return true;
        default:
            return false;
    }
}

// p stands after a '%'; answers where the scan goes on.
const char* AppendPrintfDirective(CByteString& text, const char* p, CArguments& args) {
    CPrintfConversion conversion;
    p = ReadPrintfFlags(p, conversion);
    p = SkipPrintfWidth(p, args);
    p = ReadPrintfSize(p, conversion);
    return AppendPrintfConversion(text, *p, conversion, args) ? p + 1 : p;
}

void BuildPrintf(CByteString& text, const char* format, CArguments& args) {
    for (const char* p = format;;) {
        const char* percent = FindChar(p, '%');
        if (percent == nullptr) {
            text.Append(p);
            return;
        }
        text.AppendBytes(p, static_cast<uint32_t>(percent - p));
        p = AppendPrintfDirective(text, percent + 1, args);
    }
}

// ---- FormatTyped ----

struct TypedConversion {
    int32_t plus = 0;
    int32_t keep = 0;
    uint32_t width = 0;
    uint32_t precision = 0;
    char modifier = 0;
    char type = 0;
};

bool IsTypedModifier(char c) {
    return c == 'B' || c == 'O' || c == 'X' || c == 'x';
}

bool IsTypedType(char c) {
    return c != 0 && FindChar("LIFfCSs", c) != nullptr;
}

// p stands after a '%'; answers the position after the type, or null for an invalid type.
const char* ReadTypedConversion(const char* p, TypedConversion& conversion) {
    if (*p == '+') {
        conversion.plus = 1;
        ++p;
    }
    if (*p == '?') {
        conversion.keep = 1;
        ++p;
    }
    p = ReadBoundedDecimal(p, 64, conversion.width);
    if (*p == '.') {
        p = ReadBoundedDecimal(p + 1, 21, conversion.precision);
    }
    if (IsTypedModifier(*p)) {
        conversion.modifier = *p++;
    }
    if (!IsTypedType(*p)) {
        return nullptr;
    }
    conversion.type = *p;
    return p + 1;
}

void AppendTypedNumber(CByteString& text, const TypedConversion& conversion, int32_t value) {
    char scratch[kFormatScratchSize] = {};
    switch (conversion.modifier) {
        case 'B':
            text.Append(IntToText(scratch, value, conversion.plus, 2));
            break;
        case 'O':
            text.Append(IntToText(scratch, value, conversion.plus, 8));
            break;
        case 'X':
        case 'x':
            text.Append(HexOfValue(scratch, static_cast<uint32_t>(value), 4, conversion.keep,
                                   conversion.modifier == 'X'));
            break;
        default:
            if (conversion.type == 'C') {
                AppendByte(text, static_cast<char>(value));
            } else {
                text.Append(IntToText(scratch, value, conversion.plus, 10));
            }
            break;
    }
}

// A dump of width bytes reads the text only up to its NUL; the rest dumps as zero bytes.
void AppendTextDump(CByteString& text, const TypedConversion& conversion, const char* source) {
    char scratch[kFormatScratchSize] = {};
    const int upper = conversion.modifier == 'X';
    if (conversion.width == 0) {
        text.Append(HexOfBytes(scratch, source, upper, -1));
        return;
    }
    char padded[kMaxDumpBytes] = {};
    const uint32_t count = conversion.width < kMaxDumpBytes ? conversion.width : kMaxDumpBytes;
    for (uint32_t i = 0; i < count && source[i] != 0; ++i) {
        padded[i] = source[i];
    }
    text.Append(HexOfBytes(scratch, padded, upper, static_cast<int32_t>(count)));
}

void AppendTypedText(CByteString& text, const TypedConversion& conversion, const char* source) {
    if (source == nullptr) {
        return;
    }
    if (conversion.modifier == 'X' || conversion.modifier == 'x') {
        AppendTextDump(text, conversion, source);
    } else {
        text.Append(source);
    }
}

void AppendTypedConversion(CByteString& text, const TypedConversion& conversion, CArguments& args) {
    switch (conversion.type) {
        case 'L':
            AppendTypedNumber(text, conversion, args.NextInt());
            break;
        case 'I':
            AppendTypedNumber(text, conversion, args.NextInt() & 0xFFFF);
            break;
        case 'C':
            AppendTypedNumber(text, conversion, args.NextInt() & 0xFF);
            break;
        case 's':
            AppendTypedText(text, conversion, args.NextText());
            break;
        case 'S': {
            const char16_t* wide = args.NextWideText();
            if (wide != nullptr) {
                CByteString bytes;
                bytes.AppendWide(wide);
                AppendTypedText(text, conversion, bytes.Text());
            }
            break;
        }
        default:  // 'F' and 'f' take nothing and write nothing
            break;
    }
}

// False when the format holds an invalid type.
bool BuildTyped(CByteString& text, const char* format, CArguments& args) {
    for (const char* p = format;;) {
        const char* percent = FindChar(p, '%');
        if (percent == nullptr) {
            text.Append(p);
            return true;
        }
        text.AppendBytes(p, static_cast<uint32_t>(percent - p));
        p = percent + 1;
        if (*p == '%') {
            AppendByte(text, '%');
            ++p;
            continue;
        }
        TypedConversion conversion;
        p = ReadTypedConversion(p, conversion);
        if (p == nullptr) {
            return false;
        }
        AppendTypedConversion(text, conversion, args);
    }
}

// ---- TextToDouble ----

// The last '.' or ',' of the text, or null.
const char* FindDecimalPoint(const char* text) {
    const char* point = nullptr;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '.' || *p == ',') {
            point = p;
        }
    }
    return point;
}

// The fraction's digits as an integer and a count of places; digits beyond what a double
// can hold are dropped instead of rounding every place on its own.
struct CFraction {
    uint64_t digits = 0;
    uint32_t places = 0;

    void Add(uint32_t digit) {
        if (digits < UINT64_C(100000000000000000)) {
            digits = digits * 10 + digit;
            ++places;
        }
    }
    double Value() const {
        return digits == 0 ? 0.0 : static_cast<double>(digits) / std::pow(10.0, places);
    }
};

}  // namespace

int FormatPrintf(CByteString& output, const char* format, ...) {
    CByteString text;
    if (format != nullptr) {
        CArguments args;
        va_start(args.list, format);
        BuildPrintf(text, format, args);
        va_end(args.list);
    }
    // The text ends at its first NUL, which a 'c' of 0 may have put there.
    const uint32_t length = TextLength(text.Text());
    ReplaceContents(output, text, length);
    return length > 0 ? 1 : 0;
}

int FormatTyped(CByteString& output, const char* format, ...) {
    CByteString text;
    bool valid = false;
    if (format != nullptr) {
        CArguments args;
        va_start(args.list, format);
        valid = BuildTyped(text, format, args);
        va_end(args.list);
    }
    const uint32_t length = valid ? text.Length() : 0;
    ReplaceContents(output, text, length);
    return static_cast<int>(length);
}

char* IntToText(char* scratch, int32_t value, int signFlag, uint32_t radix) {
    if (scratch == nullptr || radix < 2 || radix > 10) {
        return nullptr;
    }
    char* out = scratch;
    // Without the sign flag the same 32 bits read as an unsigned number.
    auto magnitude = static_cast<uint32_t>(value);
    if (signFlag && value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[32];
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % radix);
        magnitude /= radix;
    } while (magnitude != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    *out = 0;
    return scratch;
}

char* HexOfValue(char* scratch, uint32_t value, uint32_t byteWidth, int keep, int upper) {
    if (scratch == nullptr) {
        return nullptr;
    }
    byteWidth = std::clamp(byteWidth, 1u, 4u);
    uint32_t shown = byteWidth;
    if (!keep) {
        while (shown > 1 && ((value >> (8 * (shown - 1))) & 0xFFu) == 0) {
            --shown;
        }
    }
    char* out = scratch;
    for (uint32_t i = shown; i > 0; --i) {
        const uint32_t byte = (value >> (8 * (i - 1))) & 0xFFu;
        *out++ = HexDigit(byte >> 4, upper);
        *out++ = HexDigit(byte & 0x0Fu, upper);
    }
    *out = 0;
    return scratch;
}

char* HexOfBytes(char* scratch, const void* bytes, int upper, int32_t count) {
    if (scratch == nullptr || bytes == nullptr) {
        return nullptr;
    }
    const auto* source = static_cast<const unsigned char*>(bytes);
    uint32_t length = 0;
    if (count == -1) {
        length = TextLength(static_cast<const char*>(bytes));
    } else if (count > 0) {
        length = static_cast<uint32_t>(count);
    }
    if (length > kMaxDumpBytes) {
        length = kMaxDumpBytes;
    }
    for (uint32_t i = 0; i < length; ++i) {
        scratch[2 * i] = HexDigit(source[i] >> 4, upper);
        scratch[2 * i + 1] = HexDigit(source[i] & 0x0Fu, upper);
    }
    if (length > 0) {
        scratch[2 * length] = 0;
    }
    return scratch;
}

int32_t TextToInt(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    // Built in 32 bits without an overflow check: it wraps.
    uint32_t value = 0;
    for (; IsDigit(*text); ++text) {
        value = value * 10 + static_cast<uint32_t>(*text - '0');
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

double TextToDouble(const char* text) {
    if (text == nullptr) {
        return 0.0;
    }
    // Every '.' and ',' before the last one separates thousands and is passed over as if it
    // had been removed; positions count the text without them.
    const char* point = FindDecimalPoint(text);
    double whole = 0.0;
    CFraction fraction;
    uint32_t position = 0;
    for (const char* p = text; *p != 0; ++p) {
        if ((*p == '.' || *p == ',') && p != point) {
            continue;
        }
        if (IsDigit(*p)) {
            const auto digit = static_cast<uint32_t>(*p - '0');
            if (point != nullptr && p > point) {
                fraction.Add(digit);
            } else {
                whole = whole * 10 + digit;
            }
        }
        if (position++ > kLastScannedPosition && p != point) {
            break;
        }
    }
    return whole + fraction.Value();
}

uint32_t TextLength(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    uint32_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

const char* FindChar(const char* text, char byte) {
    if (text == nullptr) {
        return nullptr;
    }
    for (;; ++text) {
        if (*text == byte) {
            return text;
        }
        if (*text == 0) {
            return nullptr;
        }
    }
}
