#pragma once
// CByteString: the program's growable string of bytes.
//
// It holds any bytes, NUL bytes included, keeps a NUL after its contents, grows in whole
// steps (200 bytes unless told otherwise, never doubling) and answers an empty text, never
// a null pointer, when it holds nothing. Every allocation, growth and Clear zero-fills the
// whole buffer. A string owns its buffer alone; copies are made by the copy constructor,
// Assign or operator=, which copy every byte.
//
// Text is single-byte text; 16-bit units are mapped to bytes on the way in (AppendWide).

#include <cstdint>

class CByteString {
public:
    static constexpr uint32_t kDefaultStep = 200;

    // Capacity 0 leaves the string unallocated; a step of 0 means the default step.
    explicit CByteString(uint32_t capacity = 0, uint32_t step = kDefaultStep);
    // A non-null text, even an empty one, leaves the string allocated.
    CByteString(const char* text);  // NOLINT(google-explicit-constructor): texts read as strings
    CByteString(const CByteString& other);
    CByteString& operator=(const CByteString& other);
    ~CByteString();

    void Clear();
    void Append(const char* text);
    // The bytes must not lie inside this string's own buffer.
    void AppendBytes(const void* bytes, uint32_t count);
    // Appends the other string's text up to its first NUL byte.
    void AppendString(const CByteString& other);
    // A text of 16-bit units ended by a zero unit; at most 65,535 units are taken.
    void AppendWide(const char16_t* text);
    void AppendWideUnits(const char16_t* units, uint32_t count);
    // Below the capacity: cuts or uncovers the buffer's bytes and writes a NUL at length. At
    // or above it: grows to exactly length bytes (contents kept, zeros behind) with no room
    // for a NUL, so ask for n + 1 to hold n bytes and a NUL.
    void SetLength(uint32_t length);
    // Every byte of the other string, NUL bytes included; the capacity never shrinks.
    void Assign(const CByteString& other);
    void Release();

    const char* Text() const;
    char* Buffer() { return m_buffer; }
    const char* Buffer() const { return m_buffer; }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    bool Equals(const CByteString& other) const;
    // A new zero-filled block of count + 1 bytes holding the first bytes of the contents;
    // null while unallocated or for a count of 0. The caller frees it with delete[].
    char* CopyOut(uint32_t count) const;

    // The one shared empty text; never written.
    static const char s_emptyText[1];

    // The byte that a 16-bit unit becomes: the Cyrillic letters map onto their single-byte
    // codes, every other unit above 255 by the same rule on its low byte.
    static unsigned char WideUnitToByte(char16_t unit);

private:
    void Reserve(uint32_t count);
    void Allocate(uint32_t count);
    void Grow(uint32_t count);

    char* m_buffer = nullptr;
    // Two spare blocks the string may own; nothing in the program fills them, Release frees them.
    char* m_spare = nullptr;
    char* m_scratch = nullptr;
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    uint32_t m_step = kDefaultStep;
};
