// Sixteen lines of one buffer unscrambled side by side in vectors.
#pragma once

#include <cstdint>

#include "protocol/LineScramble.h"

namespace nuvix {

// UnscrambleLine on each of the sixteen lines (which must not overlap),
// when that pays: false, with nothing changed, when the lines' common
// length is too short or their lengths differ too much, or the machine has
// no 16-byte vectors.
bool UnscrambleSixteen(uint8_t* buffer, const LineSpan* lines, int32_t seed);

// The same for thirty-two lines, two groups of sixteen interleaved.
bool UnscrambleThirtyTwo(uint8_t* buffer, const LineSpan* lines, int32_t seed);

}  // namespace nuvix
