/*
 * Checks and reads hexadecimal digit text through one shared digit lookup, so both accept the same
 * characters.
 */
#include "protocol/HexChannelName.h"

namespace nuvix {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool HasHexPrefix(const char* name) {
    // The second character is read only after a '0', so an empty name is never read past its end.
    return name != nullptr && name[0] == '0' && (name[1] == 'x' || name[1] == 'X');
}

bool AllHexDigits(const char* digits, size_t n) {
    if (digits == nullptr || n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        if (HexValue(digits[i]) < 0) return false;
    }
    return true;
}

bool ReadHexPairs(const char* digits, size_t n, uint8_t* out, size_t capacity) {
    // Checking all digits first keeps HexValue's -1 out of the sum below.
    if (n == 0 || n % 2 != 0 || n / 2 > capacity || !AllHexDigits(digits, n)) return false;
    for (size_t i = 0; i < n; i += 2) {
        // High digit first: "4f" gives 4 * 16 + 15 = 79.
        out[i / 2] = static_cast<uint8_t>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1]));
    }
    return true;
}

}  // namespace nuvix
