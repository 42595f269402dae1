// The per-byte rule of the line scramble, shared by the one-line loops and
// the vector path so that both follow exactly the same steps.
#pragma once

#include <cstdint>

#include "protocol/LineScramble.h"

namespace nuvix {
namespace scramble {

constexpr uint8_t kLineFeed = 0x0A;
constexpr int kFirstScrambledPosition = 3;

// The key's start: byte 1 of the line plus the line length plus the seed,
// low byte of the 32-bit sum.
inline uint8_t StartKey(const uint8_t* line, int length, int32_t seed) {
    const uint32_t sum = static_cast<uint32_t>(line[1]) + static_cast<uint32_t>(length) + static_cast<uint32_t>(seed);
    return static_cast<uint8_t>(sum & 0xFFu);
}

inline uint8_t NextKey(uint8_t key, uint8_t plain) {
    return static_cast<uint8_t>((static_cast<unsigned>(key) * kScrambleMultiplier + plain) & 0xFFu);
}

// The one byte transform shared by both directions: a line feed, a byte
// equal to the key (whose XOR would be zero) and a byte whose XOR would be
// a line feed all stay as they are.
inline uint8_t Transform(uint8_t byte, uint8_t key) {
    if (byte == kLineFeed || byte == key) return byte;
    const uint8_t x = static_cast<uint8_t>(byte ^ key);
    return x == kLineFeed ? byte : x;
}

// One step of the unscramble at `at` with key; returns the next key.
inline uint8_t UnscrambleStep(uint8_t* at, uint8_t key) {
    const uint8_t plain = Transform(*at, key);
    *at = plain;
    return NextKey(key, plain);
}

}  // namespace scramble
}  // namespace nuvix
