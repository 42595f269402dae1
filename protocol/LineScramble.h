// The line scramble: a running one-byte key over a line, applied backwards
// from its last byte down to position 3. It keeps every line feed where it
// is, never creates a line feed or a zero byte, and never touches bytes 0 to
// 2, so a receiver can cut the stream into lines and read a line's first
// bytes before unscrambling it. Both directions feed the plain byte into the
// key, so unscrambling restores every line whose bytes from position 3 on
// hold no zero byte.
//
// Pure functions over caller buffers: no state, no allocation, no lock.
#pragma once

#include <cstdint>

namespace nuvix {

// Multiplier of the running-key update k = k * multiplier + plain (mod 256).
// A fixed constant of the protocol: the server uses the same value.
constexpr uint8_t kScrambleMultiplier = 109;  // 0x6D

// Scrambles length bytes at buffer + start in place with the given seed.
// Lines of fewer than four bytes (or a null buffer) are left unchanged.
void ScrambleLine(uint8_t* buffer, int start, int length, int32_t seed);

// Undoes ScrambleLine in place with the same seed; returns length.
int UnscrambleLine(uint8_t* buffer, int start, int length, int32_t seed);

// A line in a buffer: its first byte's index and its length.
struct LineSpan {
    int start;
    int length;
};

// UnscrambleLine on each of count lines of one buffer, with one seed. The
// running key is serial within a line but lines are independent, so the
// lines are grouped by length, up to sixty-four of like lengths at a time
// go through 32-byte vectors where the processor has them (thirty-two or
// sixteen through 16-byte ones where not; see LineScrambleVectors.h), and
// four at a time through the loop side by side; the result is the same as
// one line after the other. The lines must not overlap.
void UnscrambleLines(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed);

// The scramble seed of an init token: the token read as hexadecimal digits,
// last character lowest, the weights repeating every eight characters; any
// other character takes the value the digit rule gives it. Null counts as
// the empty token (seed 0).
int32_t ComputeScrambleSeed(const char* token);

}  // namespace nuvix
