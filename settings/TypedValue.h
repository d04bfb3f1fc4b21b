#pragma once
// CTypedValue: one value of one of eight kinds, or no value at all, with a text form.
//
// The settings store keeps one per key. A number occupies the first 1, 2, 4 or 8 bytes of an
// eight-byte payload; a text value keeps a pointer to a NUL-terminated buffer of its own
// there (a null pointer reads as the empty text). Callers read a number straight from the
// payload: AsLong() is the payload's 32-bit integer, 0 for a value without a kind.
//
// Choices for cases nothing in the program produces:
// - Quad: its eight bytes are read as a double, so a Quad made from text prints like a Double.
// - Double, Float, Quad: a negative value prints "-" and the form of its magnitude; a whole
//   part of 2^31 or more is printed in full; infinities print "inf"/"-inf", NaN "nan".
// - A typed setter, or Assign from a number, on a text value frees the buffer and makes the
//   value that number, kind included, as it would on a value without a kind.
// - SetKind into or out of Text frees or forgets the buffer, so the payload of a text value
//   is always null or a buffer it owns.
// - ConvertTo between number kinds converts the number, not its text form (which would turn
//   "true" into 0 and cut decimals): the same kind is a copy of all eight bytes; a Bool or
//   Bool32 target takes the truth (nonzero, NaN included, is 1); a Bool or Bool32 source
//   counts as 0 or 1; Short and Long targets cut a real toward zero and hold any number to
//   their range (3e9 gives 2147483647, NaN 0); a Float target rounds, and a finite number
//   beyond its range becomes the largest float of that sign; Double and Quad hold the
//   number exactly. A value without a kind counts as 0.
// - Assign from the value itself, and the copy assignment operator on itself, do nothing.

#include <cstdint>

#include "text/ByteString.h"

enum class ValueKind : int32_t { None, Bool, Short, Long, Float, Double, Quad, Bool32, Text };

// Eight bytes aligned for a double; a text value keeps its buffer pointer in them.
struct alignas(double) TypedPayload {
    unsigned char bytes[8];
};

class CTypedValue {
public:
    CTypedValue();
    explicit CTypedValue(int32_t value);     // a Long
    explicit CTypedValue(const char* text);  // a Text; null gives the empty text
    explicit CTypedValue(const CByteString& text);
    CTypedValue(const CTypedValue& other);
    // Assign, not a copy of the buffer pointer.
    CTypedValue& operator=(const CTypedValue& other);
    // Not virtual: values are never deleted through a pointer to a derived class.
    ~CTypedValue();

    // The operations a derived value may replace, in this order.
    // Frees the buffer held in the given payload when the kind is Text; nulls its pointer.
    virtual void ReleasePayload(TypedPayload* payload, ValueKind kind);
    virtual void SetKind(ValueKind kind);
    virtual ValueKind GetKind() const;
    virtual uint32_t ByteSize() const;
    // Text: empties the text, keeping the buffer. Other kinds: zeroes the first four bytes.
    virtual void ResetPayload();
    // Text: the buffer (null when there is none). None: null. Other kinds: the payload.
    virtual const void* PayloadPointer() const;
    virtual void SetTextLength(uint32_t length);
    virtual uint32_t GetTextLength() const;

    // A null text changes nothing. The buffer is reused when its current text is at least
    // as long as the new one.
    void SetText(const char* text);
    void SetText(const CByteString& text);

    // A value without a kind takes the setter's kind; a number value keeps its own, and the
    // bytes are stored unconverted. A null pointer changes nothing.
    void SetBool(const uint8_t* value);
    void SetShort(const int16_t* value);
    void SetLong(const int32_t* value);
    void SetFloat(const float* value);
    void SetDouble(const double* value);
    void SetQuad(const uint64_t* value);
    void SetBool32(const int32_t* value);

    // A value without a kind becomes a full copy; a number value given a number keeps its
    // kind and takes the eight bytes; any value given a text becomes that text.
    void Assign(const CTypedValue& other);

    CByteString ToText() const;
    // A new value of the requested kind: from a text, the number read from it (low bytes for
    // the whole kinds); from a number, that number converted (see above). None, Text and
    // unknown kinds give a copy.
    CTypedValue ConvertTo(ValueKind kind) const;

    int32_t AsLong() const;
    const TypedPayload& Payload() const { return m_payload; }

private:
    char* TextBuffer() const;
    void SetTextBuffer(char* buffer);
    bool IsText() const { return m_kind == ValueKind::Text; }
    void ReleaseText();
    void SetNumber(ValueKind kind, const void* bytes, uint32_t size);

    CTypedValue* m_releaser;
    TypedPayload m_payload{};
    ValueKind m_kind = ValueKind::None;
    uint32_t m_textLength = 0;
};
