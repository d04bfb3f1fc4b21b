/*
 * Keeps a bit per number in pages allocated on demand; Reset must run first, as it sizes the page
 * table.
 */
#include "capture/UsedNumbers.h"

void CUsedNumbers::Reset(int32_t first) {
    m_first = first;
    m_pages.clear();
    m_pages.resize(kRange / kPageBits);
}

void CUsedNumbers::Mark(int32_t number) {
    const uint32_t offset = Offset(number);
    // Below m_first the unsigned offset wraps: with first 100, number 99 gives 4294967295 and is
    // ignored.
    if (offset >= kRange) {
        return;
    }
    std::unique_ptr<uint64_t[]>& page = m_pages[offset / kPageBits];
    if (!page) {
        page = std::make_unique<uint64_t[]>(kPageBits / 64);  // zeroed
    }
    const uint32_t bit = offset % kPageBits;
    page[bit / 64] |= uint64_t{1} << (bit % 64);
}

bool CUsedNumbers::IsMarked(int32_t number) const {
    const uint32_t offset = Offset(number);
    // False also comes back for numbers out of range; Covers tells them apart.
    if (offset >= kRange || !m_pages[offset / kPageBits]) {
        return false;
    }
    const uint32_t bit = offset % kPageBits;
    return (m_pages[offset / kPageBits][bit / 64] >> (bit % 64)) & 1u;
}
