// Hexadecimal channel names: "0x" (or "0X") followed by hexadecimal digits,
// two per byte of the channel code. Subscription lines carry the digits
// without the prefix, and the server reads them back into the code, so the
// link's publish and subscribe and the server read them by the same rule:
// digits 0-9, a-f, A-F and nothing else (no sign, no blank).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvix {

// True when the name begins with "0x" or "0X" (null: false).
bool HasHexPrefix(const char* name);

// True when the n characters at digits are all hexadecimal digits and there
// is at least one.
bool AllHexDigits(const char* digits, size_t n);

// Reads the n characters at digits as pairs of hexadecimal digits, one byte
// per pair, into out. False (out undefined) when n is odd, zero or above
// 2 * capacity, or any character is not a hexadecimal digit.
bool ReadHexPairs(const char* digits, size_t n, uint8_t* out, size_t capacity);

}  // namespace nuvix
