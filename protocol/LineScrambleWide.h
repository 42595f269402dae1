// Up to sixty-four lines of one buffer unscrambled side by side in 32-byte vectors.
#pragma once

#include <cstdint>

#include "protocol/LineScramble.h"

namespace nuvix {

// UnscrambleLine on each of count lines (1 to 64, which must not overlap),
// in the thirty-two lanes of one 32-byte vector (two, interleaved, for
// more than thirty-two lines), when that pays: false,
// with nothing changed, when the lines' common length is too short or their
// lengths differ too much. Only where ScrambleVectorsInUse() is
// kThirtyTwoBytes: the processor must run AVX2.
bool UnscrambleWide(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed);

}  // namespace nuvix
