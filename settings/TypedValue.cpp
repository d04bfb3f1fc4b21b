/*
 * Keeps one value as eight raw bytes plus a kind, and turns it into text or into another kind. The
 * typed setters go through SetNumber and texts through SetText, while Assign either copies the
 * bytes or hands a text to SetText. Each of these frees an owned text buffer while the kind still
 * says Text, because the release looks at the kind. A number value keeps its kind when new bytes
 * arrive, so conversions build their result in a fresh value without one. ConvertTo copies, parses
 * a text with FromText, or passes through ReadNumber and FromNumber.
 */
#include "settings/TypedValue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "text/Format.h"

static_assert(sizeof(char*) <= sizeof(TypedPayload), "a text pointer must fit the payload");

namespace {

constexpr double kTwoTo31 = 2147483648.0;

// Copies the bytes out instead of casting the pointer, since the payload is raw storage and a cast
// would break the aliasing rules. T must be no larger than the eight bytes.
template <typename T>
T ReadPayload(const TypedPayload& payload) {
    T value;
    std::memcpy(&value, payload.bytes, sizeof value);
    return value;
}

// The whole part, ".", and two decimals cut, not rounded: 2.05 (just below it as a double)
// gives 2.04.
CByteString RealText(double value) {
    if (std::isnan(value)) {
        return CByteString("nan");
    }
    // The sign is written apart because the whole part of -0.5 is 0 and would lose it. Negative
    // zero is not below 0, so it gets no minus.
    CByteString text(value < 0 ? "-" : "");
    const double magnitude = std::fabs(value);
    if (std::isinf(magnitude)) {
        text.Append("inf");
        return text;
    }
    CByteString piece;
    int32_t hundredths;
    // Below 2^31 the whole part is at most 2147483647, so the cast to int32_t stays defined; a
    // larger value would overflow it.
    if (magnitude < kTwoTo31) {
        const int32_t whole = static_cast<int32_t>(magnitude);
        FormatTyped(piece, "%L", whole);
        // The product can reach about 2.1e11, hence the 64-bit step before the whole part is taken
        // off: 12.34 gives 1234 - 1200 = 34.
        hundredths = static_cast<int32_t>(static_cast<int64_t>(magnitude * 100) - 100LL * whole);
    } else {
        // Beyond a 32-bit whole part: every digit of it, and the decimals of what is left.
        const double whole = std::trunc(magnitude);
        // The largest double has 309 digits before the point, so they fit with the closing NUL.
        char digits[320];
        std::snprintf(digits, sizeof digits, "%.0f", whole);
        piece.Append(digits);
        hundredths = static_cast<int32_t>((magnitude - whole) * 100);
    }
    text.AppendString(piece);
    text.Append(".");
    // A single digit needs its leading zero: 4 hundredths must print as "04", or 2.04 would read
    // as 2.4.
    FormatTyped(piece, hundredths < 10 ? "0%L" : "%L", hundredths);
    text.AppendString(piece);
    return text;
}

// A fresh value of the setter's kind holding the number.
template <typename T>
CTypedValue Made(void (CTypedValue::*setter)(const T*), T number) {
    // It must start without a kind, since only then does the setter's kind stick.
    CTypedValue value;
    (value.*setter)(&number);
    return value;
}

// Relies on the order of the enum: the number kinds stand together from Bool to Bool32, with None
// before and Text after them.
bool IsNumberKind(ValueKind kind) {
    return kind >= ValueKind::Bool && kind <= ValueKind::Bool32;
}

// A number value read as a number: whole kinds exactly, the reals as a double.
struct Number {
    bool isReal = false;
    int64_t whole = 0;
    double real = 0;
};

Number ReadNumber(ValueKind kind, const TypedPayload& payload) {
    Number number;
    switch (kind) {
        case ValueKind::Bool:
            // Any nonzero byte counts as 1, because a Bool may hold more than 0 or 1: FromText
            // stores the low byte of the number, so "2" leaves a 2 there.
            number.whole = payload.bytes[0] != 0 ? 1 : 0;
            break;
        case ValueKind::Bool32:
            number.whole = ReadPayload<int32_t>(payload) != 0 ? 1 : 0;
            break;
        case ValueKind::Short:
            number.whole = ReadPayload<int16_t>(payload);
            break;
        case ValueKind::Long:
            number.whole = ReadPayload<int32_t>(payload);
            break;
        case ValueKind::Float:
            number.isReal = true;
            number.real = ReadPayload<float>(payload);
            break;
        case ValueKind::Double:
        case ValueKind::Quad:
            number.isReal = true;
            number.real = ReadPayload<double>(payload);
            break;
        default:  // no kind, or one the program does not know: no number, so 0
            break;
    }
    return number;
}

bool IsTrue(const Number& number) {
    return number.isReal ? number.real != 0 : number.whole != 0;  // NaN counts as true
}

// The whole part, held to the range; NaN gives 0.
template <typename T>
T Saturated(const Number& number) {
    // T is a 16- or 32-bit type here, whose limits a double holds exactly. The comparisons below
    // depend on that; the upper limit of a 64-bit type would be rounded.
    constexpr T low = std::numeric_limits<T>::min();
    constexpr T high = std::numeric_limits<T>::max();
    if (!number.isReal) {
        return static_cast<T>(std::clamp<int64_t>(number.whole, low, high));
    }
    if (std::isnan(number.real)) {
        return 0;
    }
    // The limits are tested before the cast, because casting a real outside the range of T is
    // undefined. For a Short, 40000.5 gives 32767 and -2.9 passes both tests and is cut to -2.
    if (number.real <= low) {
        return low;
    }
    if (number.real >= high) {
        return high;
    }
    return static_cast<T>(number.real);  // cut toward zero
}

double RealOf(const Number& number) {
    return number.isReal ? number.real : static_cast<double>(number.whole);
}

// Rounded to single precision; a finite number beyond its range becomes the largest float of
// its sign, so that only an infinity stays infinite.
float FloatOf(const Number& number) {
    const double real = RealOf(number);
    constexpr double high = std::numeric_limits<float>::max();
    // Converting a finite double beyond float's range is undefined, so 1e39 is replaced by the
    // largest float, about 3.4e38. Infinities and NaN skip this branch and convert as they are.
    if (std::isfinite(real) && std::fabs(real) > high) {
        return static_cast<float>(real < 0 ? -high : high);
    }
    return static_cast<float>(real);
}

// A Quad carries the bit pattern of a double, not a whole number: 1.0 is stored as
// 0x3FF0000000000000. ReadNumber and ToText read it back the same way.
CTypedValue QuadOf(double real) {
    uint64_t bits;
    std::memcpy(&bits, &real, sizeof bits);
    return Made(&CTypedValue::SetQuad, bits);
}

// The number kinds read from a text: low bytes of the whole number, as the file always did.
CTypedValue FromText(ValueKind kind, const char* text) {
    // Whole numbers wrap here, while FromNumber holds them to the range: the text "70000" becomes
    // the Short 4464 (70000 - 65536), but a Long of 70000 becomes 32767.
    switch (kind) {
        case ValueKind::Bool:
            return Made(&CTypedValue::SetBool, static_cast<uint8_t>(TextToInt(text)));
        case ValueKind::Short:
            return Made(&CTypedValue::SetShort, static_cast<int16_t>(TextToInt(text)));
        case ValueKind::Long:
            return Made(&CTypedValue::SetLong, TextToInt(text));
        case ValueKind::Bool32:
            return Made(&CTypedValue::SetBool32, TextToInt(text));
        case ValueKind::Float:
            return Made(&CTypedValue::SetFloat, static_cast<float>(TextToDouble(text)));
        case ValueKind::Double:
            return Made(&CTypedValue::SetDouble, TextToDouble(text));
        default:
            return QuadOf(TextToDouble(text));
    }
}

// The number kinds made from another number kind: the number itself, not its text.
CTypedValue FromNumber(ValueKind kind, const Number& number) {
    switch (kind) {
        case ValueKind::Bool:
            return Made(&CTypedValue::SetBool, static_cast<uint8_t>(IsTrue(number) ? 1 : 0));
        case ValueKind::Bool32:
            return Made(&CTypedValue::SetBool32, IsTrue(number) ? 1 : 0);
        case ValueKind::Short:
            return Made(&CTypedValue::SetShort, Saturated<int16_t>(number));
        case ValueKind::Long:
            return Made(&CTypedValue::SetLong, Saturated<int32_t>(number));
        case ValueKind::Float:
            return Made(&CTypedValue::SetFloat, FloatOf(number));
        case ValueKind::Double:
            return Made(&CTypedValue::SetDouble, RealOf(number));
        default:
            return QuadOf(RealOf(number));
    }
}

}  // namespace

CTypedValue::CTypedValue() : m_releaser(this) {}

CTypedValue::CTypedValue(int32_t value) : m_releaser(this) {
    SetLong(&value);
}

CTypedValue::CTypedValue(const char* text) : m_releaser(this) {
    // The payload is still all zero, so SetText sees a Text without a buffer and allocates one.
    m_kind = ValueKind::Text;
    SetText(text != nullptr ? text : "");
}

CTypedValue::CTypedValue(const CByteString& text) : CTypedValue(text.Text()) {}

// The kind is taken over first and the payload starts empty, so Assign gives a text its own
// buffer. The releaser is this object, not the other's, and a length set with SetTextLength is not
// carried over.
CTypedValue::CTypedValue(const CTypedValue& other) : m_releaser(this), m_kind(other.m_kind) {
    Assign(other);
}

// Not a plain copy when this value already holds a number: its kind stays and the bytes are taken
// raw. A Long assigned the Double 1.0 remains a Long and, on a little-endian machine, reads as 0.
// Use ConvertTo first to keep the number.
CTypedValue& CTypedValue::operator=(const CTypedValue& other) {
    Assign(other);
    return *this;
}

CTypedValue::~CTypedValue() {
    // While this destructor runs the object counts as a plain CTypedValue, so a derived class's
    // ReleasePayload is not called and the buffer is freed with delete[].
    m_releaser->ReleasePayload(&m_payload, m_kind);
}

void CTypedValue::ReleasePayload(TypedPayload* payload, ValueKind kind) {
    if (kind == ValueKind::Text) {
        delete[] ReadPayload<char*>(*payload);
    }
    // Nulling the pointer makes a second release harmless, since delete[] on null does nothing.
    char* const none = nullptr;
    std::memcpy(payload->bytes, &none, sizeof none);
}

void CTypedValue::SetKind(ValueKind kind) {
    if (IsText() && kind != ValueKind::Text) {
        // Must come before the kind changes, because ReleasePayload frees the buffer only for
        // Text. A change between number kinds leaves the bytes alone, so they are read anew as the
        // other kind.
        ReleaseText();
    } else if (!IsText() && kind == ValueKind::Text) {
        // The number bytes would otherwise be taken for a buffer pointer.
        m_payload = TypedPayload{};
    }
    m_kind = kind;
}

ValueKind CTypedValue::GetKind() const {
    return m_kind;
}

uint32_t CTypedValue::ByteSize() const {
    switch (m_kind) {
        case ValueKind::Bool:
            return 1;
        case ValueKind::Short:
            return 2;
        case ValueKind::Long:
        case ValueKind::Float:
        case ValueKind::Bool32:
            return 4;
        case ValueKind::Double:
        case ValueKind::Quad:
            return 8;
        case ValueKind::Text:
            // A length set by the caller wins over the real one; 0 means none was set, and the
            // text is measured without its NUL.
            if (m_textLength != 0) {
                return m_textLength;
            }
            return TextBuffer() != nullptr ? static_cast<uint32_t>(std::strlen(TextBuffer())) : 0;
        default:
            return 0;
    }
}

void CTypedValue::ResetPayload() {
    if (!IsText()) {
        // The last four bytes keep what they held, so a Double given a SetLong changes only its
        // first half.
        std::memset(m_payload.bytes, 0, 4);
    } else if (TextBuffer() != nullptr) {
        TextBuffer()[0] = 0;
    }
}

const void* CTypedValue::PayloadPointer() const {
    if (IsText()) {
        return TextBuffer();
    }
    return m_kind == ValueKind::None ? nullptr : m_payload.bytes;
}

void CTypedValue::SetTextLength(uint32_t length) {
    m_textLength = length;
}

uint32_t CTypedValue::GetTextLength() const {
    return m_textLength;
}

void CTypedValue::SetText(const char* text) {
    if (text == nullptr) {
        return;
    }
    const size_t size = std::strlen(text) + 1;
    char* buffer = IsText() ? TextBuffer() : nullptr;
    // The allocated size is not stored, so the current text is the only proof of room. After
    // "hello" is replaced by "hi" in place, setting "hello" again needs 6 bytes against a proven 3
    // and allocates anew, which invalidates pointers got from PayloadPointer.
    if (buffer != nullptr && std::strlen(buffer) + 1 >= size) {
        std::memmove(buffer, text, size);  // the text may lie inside this very buffer
    } else {
        // Copied before the old buffer goes, in case the text lies inside it.
        char* fresh = new char[size];
        std::memcpy(fresh, text, size);
        // Only a text's payload is a pointer; the bytes of a number must not reach delete[].
        if (IsText()) {
            ReleaseText();
        }
        SetTextBuffer(fresh);
    }
    m_kind = ValueKind::Text;
}

void CTypedValue::SetText(const CByteString& text) {
    SetText(text.Text());
}

void CTypedValue::SetBool(const uint8_t* value) {
    SetNumber(ValueKind::Bool, value, 1);
}
void CTypedValue::SetShort(const int16_t* value) {
    SetNumber(ValueKind::Short, value, 2);
}
void CTypedValue::SetLong(const int32_t* value) {
    SetNumber(ValueKind::Long, value, 4);
}
void CTypedValue::SetFloat(const float* value) {
    SetNumber(ValueKind::Float, value, 4);
}
void CTypedValue::SetDouble(const double* value) {
    SetNumber(ValueKind::Double, value, 8);
}
void CTypedValue::SetQuad(const uint64_t* value) {
    SetNumber(ValueKind::Quad, value, 8);
}
void CTypedValue::SetBool32(const int32_t* value) {
    SetNumber(ValueKind::Bool32, value, 4);
}

void CTypedValue::SetNumber(ValueKind kind, const void* bytes, uint32_t size) {
    if (bytes == nullptr) {
        return;
    }
    if (IsText()) {
        ReleaseText();
        // With the kind cleared, ResetPayload treats the payload as a number and the setter's kind
        // is taken below.
        m_kind = ValueKind::None;
    }
    // Clears leftovers a shorter number would not cover. On a little-endian machine, a Long of
    // 1000 given a Bool of 1 reads as 1; without this the old second byte would make it 769.
    ResetPayload();
    std::memcpy(m_payload.bytes, bytes, size);
    if (m_kind == ValueKind::None) {
        m_kind = kind;
    }
}

void CTypedValue::Assign(const CTypedValue& other) {
    if (&other == this) {
        return;  // emptying the text first would lose it
    }
    if (IsText() && !other.IsText()) {
        ReleaseText();
        m_kind = ValueKind::None;
    } else {
        // For a text this empties the buffer, so SetText then finds room only for an empty text
        // and allocates for a longer one.
        ResetPayload();
    }
    if (other.IsText()) {
        SetText(other.ToText());
        return;
    }
    // Reached only with a number or no kind in other, so no buffer pointer is ever shared between
    // two values.
    m_payload = other.m_payload;
    if (m_kind == ValueKind::None) {
        m_kind = other.m_kind;
    }
}

CByteString CTypedValue::ToText() const {
    CByteString text;
    switch (m_kind) {
        case ValueKind::Bool:
            text.Append(m_payload.bytes[0] != 0 ? "true" : "false");
            break;
        case ValueKind::Bool32:
            text.Append(ReadPayload<int32_t>(m_payload) != 0 ? "true" : "false");
            break;
        case ValueKind::Short:
            FormatPrintf(text, "%d", static_cast<int32_t>(ReadPayload<int16_t>(m_payload)));
            break;
        case ValueKind::Long:
            FormatPrintf(text, "%d", ReadPayload<int32_t>(m_payload));
            break;
        case ValueKind::Float:
            text = RealText(ReadPayload<float>(m_payload));
            break;
        case ValueKind::Double:
        case ValueKind::Quad:
            text = RealText(ReadPayload<double>(m_payload));
            break;
        case ValueKind::Text:
            text.Append(TextBuffer());
            break;
        default:
            break;
    }
    return text;
}

CTypedValue CTypedValue::ConvertTo(ValueKind kind) const {
    // Asking for Text does not produce one: a Long of 5 comes back as a Long of 5. ToText gives
    // the text form.
    if (!IsNumberKind(kind)) {
        CTypedValue copy;
        copy.Assign(*this);
        return copy;
    }
    if (kind == m_kind) {
        CTypedValue copy;
        copy.Assign(*this);  // all eight bytes, so nothing is lost on the way
        return copy;
    }
    if (IsText()) {
        return FromText(kind, TextBuffer() != nullptr ? TextBuffer() : "");
    }
    return FromNumber(kind, ReadNumber(m_kind, m_payload));
}

// Returns the first four bytes as they lie, without converting: a Float of 1.0 gives 1065353216.
// ConvertTo a Long gives the number.
int32_t CTypedValue::AsLong() const {
    return IsText() ? 0 : ReadPayload<int32_t>(m_payload);  // never the bits of a pointer
}

char* CTypedValue::TextBuffer() const {
    return ReadPayload<char*>(m_payload);
}

// Takes ownership of the buffer, which must come from new char[], but does not free the old one;
// the caller does that first. Zeroing leaves no stale bytes behind a pointer shorter than the
// payload.
void CTypedValue::SetTextBuffer(char* buffer) {
    m_payload = TypedPayload{};
    std::memcpy(m_payload.bytes, &buffer, sizeof buffer);
}

void CTypedValue::ReleaseText() {
    // Goes through the virtual call so that a derived class can replace how buffers are freed; the
    // kind must still be Text at this point.
    m_releaser->ReleasePayload(&m_payload, m_kind);
}
