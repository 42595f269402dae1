#include "protocol/LineScramble.h"

#include <cstring>
#include <initializer_list>

#include "protocol/LineScrambleRule.h"
#include "protocol/LineScrambleSixteen.h"
#include "protocol/LineScrambleVectors.h"
#include "protocol/LineScrambleWide.h"

namespace nuvix {

namespace {

using scramble::kFirstScrambledPosition;
using scramble::NextKey;
using scramble::StartKey;
using scramble::Transform;
using scramble::UnscrambleStep;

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
constexpr int kSixteen = 16;
constexpr int kThirtyTwo = 32;
constexpr int kFewestForSixteen = 6;
constexpr int kFewestForThirtyTwo = 20;

// Steps still to go for a line (0 when it is not scrambled at all).
int ScrambledBytes(const uint8_t* buffer, const LineSpan& line) {
    return Scramblable(buffer, line.start, line.length) ? line.length - kFirstScrambledPosition : 0;
}

// Four lines side by side for as many steps as the shortest needs, then
// each one's rest alone. The keys are plain locals, so that the stores into
// the lines cannot be taken to change them and they stay in registers.
void UnscrambleFour(uint8_t* buffer, const LineSpan* lines, int32_t seed) {
    const int n0 = ScrambledBytes(buffer, lines[0]);
    const int n1 = ScrambledBytes(buffer, lines[1]);
    const int n2 = ScrambledBytes(buffer, lines[2]);
    const int n3 = ScrambledBytes(buffer, lines[3]);
    uint8_t* const e0 = buffer + lines[0].start + lines[0].length - 1;
    uint8_t* const e1 = buffer + lines[1].start + lines[1].length - 1;
    uint8_t* const e2 = buffer + lines[2].start + lines[2].length - 1;
    uint8_t* const e3 = buffer + lines[3].start + lines[3].length - 1;
    uint8_t k0 = n0 > 0 ? StartKey(buffer + lines[0].start, lines[0].length, seed) : 0;
    uint8_t k1 = n1 > 0 ? StartKey(buffer + lines[1].start, lines[1].length, seed) : 0;
    uint8_t k2 = n2 > 0 ? StartKey(buffer + lines[2].start, lines[2].length, seed) : 0;
    uint8_t k3 = n3 > 0 ? StartKey(buffer + lines[3].start, lines[3].length, seed) : 0;
    int common = n0;
    if (n1 < common) common = n1;
    if (n2 < common) common = n2;
    if (n3 < common) common = n3;
    for (int s = 0; s < common; ++s) {
        k0 = UnscrambleStep(e0 - s, k0);
        k1 = UnscrambleStep(e1 - s, k1);
        k2 = UnscrambleStep(e2 - s, k2);
        k3 = UnscrambleStep(e3 - s, k3);
    }
    for (int s = common; s < n0; ++s) k0 = UnscrambleStep(e0 - s, k0);
    for (int s = common; s < n1; ++s) k1 = UnscrambleStep(e1 - s, k1);
    for (int s = common; s < n2; ++s) k2 = UnscrambleStep(e2 - s, k2);
    for (int s = common; s < n3; ++s) k3 = UnscrambleStep(e3 - s, k3);
}

// The first of `left` lines (sorted by length) in 32-byte vectors: all of
// them (at most 64) when they are alike enough, else the first 32 or 16.
// Returns how many were done, 0 for none.
int UnscrambleWideGroup(uint8_t* buffer, const LineSpan* sorted, int left, int32_t seed) {
    int tried = 0;
    for (const int most : {2 * kThirtyTwo, kThirtyTwo, kSixteen}) {
        const int take = left < most ? left : most;
        if (take == tried) continue;  // the same lines again
        tried = take;
        if (UnscrambleWide(buffer, sorted, take, seed)) return take;
    }
    return 0;
}

// Lines are taken in order of length, a chunk at a time, so that lines of
// like lengths meet in one group: a group's shared steps end at its
// shortest line, and the rest runs one line at a time.
constexpr int kSortedChunk = 64;

void UnscrambleChunk(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed) {
    LineSpan sorted[kSortedChunk];
    for (int i = 0; i < count; ++i) {
        int j = i;
        for (; j > 0 && sorted[j - 1].length > lines[i].length; --j) sorted[j] = sorted[j - 1];
        sorted[j] = lines[i];
    }
    const ScrambleVectors vectors = ScrambleVectorsInUse();
    const bool wide = vectors == ScrambleVectors::kThirtyTwoBytes;
    const bool narrow = vectors == ScrambleVectors::kSixteenBytes;
    int i = 0;
    while (i < count) {
        // A group with lanes to spare (they repeat a line) still beats
        // four at a time from a handful of lines on. One 32-byte vector
        // costs what a 16-byte one does, so it takes even a few lines.
        const int left = count - i;
        const int thirtyTwo = left < 2 * kSixteen ? left : 2 * kSixteen;
        const int sixteen = left < kSixteen ? left : kSixteen;
        const int wideDone = wide && left >= kFewestForSixteen ? UnscrambleWideGroup(buffer, sorted + i, left, seed) : 0;
        if (wideDone > 0) {
            i += wideDone;
        } else if (narrow && left >= kFewestForThirtyTwo && UnscrambleThirtyTwo(buffer, sorted + i, thirtyTwo, seed)) {
            i += thirtyTwo;
        } else if (narrow && left >= kFewestForSixteen && UnscrambleSixteen(buffer, sorted + i, sixteen, seed)) {
            i += sixteen;
        } else if (left >= kSideBySide) {
            UnscrambleFour(buffer, sorted + i, seed);
            i += kSideBySide;
        } else {
            UnscrambleLine(buffer, sorted[i].start, sorted[i].length, seed);
            ++i;
        }
    }
}

}  // namespace

void UnscrambleLines(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed) {
    for (int from = 0; from < count; from += kSortedChunk) {
        UnscrambleChunk(buffer, lines + from, count - from < kSortedChunk ? count - from : kSortedChunk, seed);
    }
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
