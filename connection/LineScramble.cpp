#include "connection/LineScramble.h"

#include <cstdint>
#include <cstring>

namespace nuvix {

namespace {

constexpr uint8_t kLineFeed = 0x0A;
constexpr int kFirstScrambledPosition = 3;

// The key's start: byte 1 of the line plus the line length plus the seed,
// low byte of the 32-bit sum.
uint8_t StartKey(const uint8_t* line, int length, int32_t seed) {
    const uint32_t sum = static_cast<uint32_t>(line[1]) + static_cast<uint32_t>(length) + static_cast<uint32_t>(seed);
    return static_cast<uint8_t>(sum & 0xFFu);
}

uint8_t NextKey(uint8_t key, uint8_t plain) {
    return static_cast<uint8_t>((static_cast<unsigned>(key) * kScrambleMultiplier + plain) & 0xFFu);
}

// The one byte transform shared by both directions: a line feed, a byte
// equal to the key (whose XOR would be zero) and a byte whose XOR would be
// a line feed all stay as they are.
uint8_t Transform(uint8_t byte, uint8_t key) {
    if (byte == kLineFeed || byte == key) return byte;
    const uint8_t x = static_cast<uint8_t>(byte ^ key);
    return x == kLineFeed ? byte : x;
}

bool Scramblable(const uint8_t* buffer, int start, int length) {
    return buffer != nullptr && start >= 0 && length > kFirstScrambledPosition;
}

}  // namespace

void ScrambleLine(uint8_t* buffer, int start, int length, int32_t seed) {
    if (!Scramblable(buffer, start, length)) return;
    uint8_t* line = buffer + start;
    uint8_t key = StartKey(line, length, seed);
    for (int i = length - 1; i >= kFirstScrambledPosition; --i) {
        const uint8_t plain = line[i];
        line[i] = Transform(plain, key);
        key = NextKey(key, plain);
    }
}

int UnscrambleLine(uint8_t* buffer, int start, int length, int32_t seed) {
    if (!Scramblable(buffer, start, length)) return length;
    uint8_t* line = buffer + start;
    uint8_t key = StartKey(line, length, seed);
    for (int i = length - 1; i >= kFirstScrambledPosition; --i) {
        const uint8_t plain = Transform(line[i], key);
        line[i] = plain;
        key = NextKey(key, plain);
    }
    return length;
}

namespace {

constexpr int kSideBySide = 4;

// Four lines side by side for as many steps as the shortest needs, then
// each one's rest alone.
void UnscrambleFour(uint8_t* buffer, const LineSpan* lines, int32_t seed) {
    uint8_t* last[kSideBySide];  // the byte each line's next step works on
    int steps[kSideBySide];
    uint8_t key[kSideBySide];
    int common = INT32_MAX;
    for (int l = 0; l < kSideBySide; ++l) {
        const bool scramblable = Scramblable(buffer, lines[l].start, lines[l].length);
        uint8_t* line = buffer + lines[l].start;
        steps[l] = scramblable ? lines[l].length - kFirstScrambledPosition : 0;
        last[l] = line + lines[l].length - 1;
        key[l] = scramblable ? StartKey(line, lines[l].length, seed) : 0;
        if (steps[l] < common) common = steps[l];
    }
    for (int s = 0; s < common; ++s) {
        for (int l = 0; l < kSideBySide; ++l) {
            uint8_t* at = last[l] - s;
            const uint8_t plain = Transform(*at, key[l]);
            *at = plain;
            key[l] = NextKey(key[l], plain);
        }
    }
    for (int l = 0; l < kSideBySide; ++l) {
        for (int s = common; s < steps[l]; ++s) {
            uint8_t* at = last[l] - s;
            const uint8_t plain = Transform(*at, key[l]);
            *at = plain;
            key[l] = NextKey(key[l], plain);
        }
    }
}

}  // namespace

void UnscrambleLines(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed) {
    int i = 0;
    for (; i + kSideBySide <= count; i += kSideBySide) UnscrambleFour(buffer, lines + i, seed);
    for (; i < count; ++i) UnscrambleLine(buffer, lines[i].start, lines[i].length, seed);
}

int32_t ComputeScrambleSeed(const char* token) {
    if (token == nullptr) return 0;
    uint32_t seed = 0;  // wraps on overflow
    const size_t n = std::strlen(token);
    for (size_t j = 0; j < n; ++j) {
        const int c = static_cast<int8_t>(token[n - 1 - j]);
        int value = 0;
        if (c <= '9') {
            value = c - '0';
        } else if (c <= 'F') {
            value = c - 'A' + 10;
        } else if (c <= 'f') {
            value = c - 'a' + 10;
        }
        seed += static_cast<uint32_t>(value) << (4 * (j % 8));
    }
    return static_cast<int32_t>(seed);
}

}  // namespace nuvix
