// The lines of one vector pass of the unscramble, one per lane: where each
// line ends, its start key, and the steps all of them share (the steps run
// from a line's last byte down to position 3). Shared by the vector paths
// of every width, which differ only in how they run the shared steps.
#pragma once

#include <cstdint>

#include "protocol/LineScramble.h"
#include "protocol/LineScrambleRule.h"

namespace nuvix {
namespace scramble {

template <int Lanes>
struct VectorLanes {
    uint8_t* last[Lanes];  // each lane's line's last byte
    uint8_t keys[Lanes];   // the start keys; after the shared steps, the keys reached
    int steps[Lanes];
    int common = 0;        // the steps every lane has
};

inline int StepsOf(const LineSpan& line) {
    return line.length > kFirstScrambledPosition ? line.length - kFirstScrambledPosition : 0;
}

// Sets up count lines (1 to Lanes, not overlapping) in Lanes lanes, when a
// vector pass pays: false when the shortest has fewer than 16 steps (one
// window of sixteen bytes must fit inside every line) or the lengths differ
// too much, since the steps past the shared ones run one line at a time:
// it pays when on average at most a quarter of the shared steps are left
// per line. Lanes past count repeat the first line: they load the same
// bytes with the same key, so they compute and store the very bytes that
// line's own lane stores, and only the line's own lane runs its rest.
template <int Lanes>
bool SetUpLanes(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed, VectorLanes<Lanes>& lanes) {
    if (count <= 0 || count > Lanes) return false;
    int common = StepsOf(lines[0]);
    for (int i = 0; i < count; ++i) {
        lanes.steps[i] = StepsOf(lines[i]);
        if (lanes.steps[i] < common) common = lanes.steps[i];
    }
    int64_t rest = 0;
    for (int i = 0; i < count; ++i) rest += lanes.steps[i] - common;
    if (common < 16 || 4 * rest > int64_t{count} * common) return false;
    lanes.common = common;
    for (int i = 0; i < Lanes; ++i) {
        const LineSpan& line = lines[i < count ? i : 0];
        lanes.last[i] = buffer + line.start + line.length - 1;
        lanes.keys[i] = StartKey(buffer + line.start, line.length, seed);
    }
    return true;
}

// The steps past the shared ones, each of the count lines alone.
template <int Lanes>
void RunRests(const VectorLanes<Lanes>& lanes, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t key = lanes.keys[i];
        uint8_t* const last = lanes.last[i];
        for (int s = lanes.common; s < lanes.steps[i]; ++s) key = UnscrambleStep(last - s, key);
    }
}

}  // namespace scramble
}  // namespace nuvix
