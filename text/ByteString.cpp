/*
 * Builds a growable byte buffer whose contents are measured by a stored length, so NUL bytes can
 * sit inside them. Appends, copies and assignments end in AppendBytes, which asks Reserve for
 * room; Reserve allocates a first buffer or has Grow move the contents to a larger one. Release
 * brings the buffer, length and capacity back to the unallocated state, while Clear keeps the
 * allocation for reuse.
 */
#include "text/ByteString.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

const char CByteString::s_emptyText[1] = {0};

CByteString::CByteString(uint32_t capacity, uint32_t step)
    : m_step(step == 0 ? kDefaultStep : step) {
    Reserve(capacity);
    Clear();
}

CByteString::CByteString(const char* text) {
    Append(text);
}

CByteString::CByteString(const CByteString& other) {
    // Copying by length carries embedded NULs across. The source's step is not taken over, and
    // even an empty source leaves this copy with a 200-byte buffer, since the NUL alone needs one
    // byte.
    AppendBytes(other.Text(), other.Length());
}

CByteString& CByteString::operator=(const CByteString& other) {
    // Assign clears this string before reading the other, so assigning a string to itself would
    // wipe the contents first.
    if (&other != this) {
        Assign(other);
    }
    return *this;
}

CByteString::~CByteString() {
    Release();
}

void CByteString::Clear() {
    if (m_buffer != nullptr) {
        std::memset(m_buffer, 0, m_capacity);
        m_length = 0;
    }
}

void CByteString::Append(const char* text) {
    if (text != nullptr) {
        AppendBytes(text, static_cast<uint32_t>(std::strlen(text)));
    }
}

void CByteString::AppendBytes(const void* bytes, uint32_t count) {
    if (bytes == nullptr) {
        return;
    }
    assert(m_buffer == nullptr || static_cast<const char*>(bytes) < m_buffer ||
           static_cast<const char*>(bytes) >= m_buffer + m_capacity);
    // Summed in 64 bits, so a huge count cannot wrap to a small need and slip past the capacity
    // test.
    const uint64_t need = uint64_t{m_length} + count + 1;  // the 1 is the room for the NUL
    // With the default step, 198 bytes in a fresh string need 199 and get 200, while 199 bytes
    // need 200 and get 400.
    if (m_buffer == nullptr || m_capacity < need) {
        // The smallest multiple of the step strictly above the need.
        const uint64_t capacity = uint64_t{m_step} * (need / m_step + 1);
        if (capacity > UINT32_MAX) {
            throw std::bad_alloc();
        }
        Reserve(static_cast<uint32_t>(capacity));
    }
    if (m_buffer == nullptr) {
        return;
    }
    std::memcpy(m_buffer + m_length, bytes, count);
    m_buffer[need - 1] = 0;
    m_length = static_cast<uint32_t>(need - 1);
}

void CByteString::AppendString(const CByteString& other) {
    Append(other.Text());
}

void CByteString::AppendWide(const char16_t* text) {
    if (text == nullptr) {
        return;
    }
    // A 16-bit counter: longer texts are cut at 65,535 units rather than wrapping around.
    uint16_t count = 0;
    while (text[count] != 0 && count < UINT16_MAX) {
        ++count;
    }
    AppendWideUnits(text, count);
}

unsigned char CByteString::WideUnitToByte(char16_t unit) {
    const unsigned low = unit & 0xFFu;
    if ((unit >> 8) == 0) {
        return static_cast<unsigned char>(low);
    }
    // For example, 0x0410 has low byte 0x10, which is not below 16, so 0xB0 is added and the
    // result is 0xC0.
    const bool lowBelow16 = static_cast<int8_t>(low) < 16;  // 0x00..0x0F or 0x80..0xFF
    return static_cast<unsigned char>((low + (lowBelow16 ? 0x30u : 0xB0u)) & 0xFFu);
}

void CByteString::AppendWideUnits(const char16_t* units, uint32_t count) {
    if (units == nullptr || count == 0) {
        return;
    }
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size_t{count} + 1]());
    for (uint32_t i = 0; i < count; ++i) {
        bytes[i] = WideUnitToByte(units[i]);
    }
    AppendBytes(bytes.get(), count);
}

void CByteString::SetLength(uint32_t length) {
    // An unallocated string has capacity 0, so this branch cannot meet a null buffer.
    if (length < m_capacity) {
        m_length = length;
        m_buffer[length] = 0;
        return;
    }
    // At or above the capacity: the buffer grows to exactly that size, and no NUL fits after.
    Reserve(length);
    m_length = length;
}

void CByteString::Assign(const CByteString& other) {
    assert(&other != this);
    Clear();
    AppendBytes(other.Text(), other.Length());
}

void CByteString::Release() {
    delete[] m_spare;
    m_spare = nullptr;
    delete[] m_buffer;
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
    delete[] m_scratch;
    m_scratch = nullptr;
}

const char* CByteString::Text() const {
    return (m_buffer != nullptr && m_length > 0) ? m_buffer : s_emptyText;
}

bool CByteString::Equals(const CByteString& other) const {
    return m_length == other.m_length && std::memcmp(Text(), other.Text(), m_length) == 0;
}

char* CByteString::CopyOut(uint32_t count) const {
    if (m_buffer == nullptr || count == 0) {
        return nullptr;
    }
    char* block = new char[size_t{count} + 1]();
    // Bytes past the contents stay zero: 3 bytes copied with a count of 5 give 3 bytes and 3
    // zeros.
    std::memcpy(block, m_buffer, std::min(count, m_length));
    return block;
}

void CByteString::Reserve(uint32_t count) {
    if (m_buffer == nullptr) {
        Allocate(count);
        Clear();
    }
    if (m_capacity < count) {
        Grow(count);
    }
}

void CByteString::Allocate(uint32_t count) {
    if (count == 0) {
        return;
    }
    Release();
    m_buffer = new char[count];
    m_capacity = count;
    Clear();
}

void CByteString::Grow(uint32_t count) {
    // Allocate releases the old buffer and zeroes the length, so both are saved first. Reserve
    // calls this only for a count above the old capacity, which leaves room for the contents and
    // their NUL, so the AppendBytes below does not grow again.
    const uint32_t length = m_length;
    std::unique_ptr<char[]> contents(CopyOut(length));
    Allocate(count);
    if (contents) {
        AppendBytes(contents.get(), length);
    }
}
