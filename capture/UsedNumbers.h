#pragma once
// CUsedNumbers: the record writer's account of the numbers in use in its folder.

#include <cstdint>
#include <memory>
#include <vector>

// Numbers of the record files of a folder, from a first number on, a bit each. Pages of bits
// are made when a number in them is first marked, so it never takes more than 2 MiB, whatever
// the folder holds.
class CUsedNumbers {
public:
    static constexpr uint32_t kRange = 1u << 24;

    void Reset(int32_t first);
    bool Covers(int32_t number) const { return Offset(number) < kRange; }
    void Mark(int32_t number);
    bool IsMarked(int32_t number) const;

private:
    static constexpr uint32_t kPageBits = 1u << 16;
    uint32_t Offset(int32_t number) const {
        return static_cast<uint32_t>(number) - static_cast<uint32_t>(m_first);
    }

    int32_t m_first = 0;
    std::vector<std::unique_ptr<uint64_t[]>> m_pages;
};
