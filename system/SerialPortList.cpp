/*
 * Orders port names by comparing runs of digits as numbers and other characters as bytes, so
 * "COM2" comes before "COM10".
 */
#include "system/SerialPortList.h"

#include <cstdlib>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool PortNameBefore(const char* left, const char* right) {
    while (*left != 0 && *right != 0) {
        if (IsDigit(*left) && IsDigit(*right)) {
            char* leftEnd = nullptr;
            char* rightEnd = nullptr;
            const unsigned long long a = std::strtoull(left, &leftEnd, 10);
            const unsigned long long b = std::strtoull(right, &rightEnd, 10);
            if (a != b) {
                return a < b;
            }
            // Equal values may differ in length ("01" and "1"), so each side skips its own digits.
            left = leftEnd;
            right = rightEnd;
            continue;
        }
        if (*left != *right) {
            return static_cast<unsigned char>(*left) < static_cast<unsigned char>(*right);
        }
        ++left;
        ++right;
    }
    // A name that is the other's beginning comes first; equal names give false, as a sort needs.
    return *left == 0 && *right != 0;
}
