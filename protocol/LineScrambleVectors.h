// Which vectors the side-by-side unscramble runs on. The widest the
// processor has is found once, at the first use; tests ask for a narrower
// kind to compare every path on one machine.
#pragma once

namespace nuvix {

// Wider is greater.
enum class ScrambleVectors : int {
    kNone = 0,            // four lines at a time in plain registers
    kSixteenBytes = 1,    // sixteen lines per vector (SSE2)
    kThirtyTwoBytes = 2,  // thirty-two lines per vector (AVX2)
};

// The widest kind this build and this processor run.
ScrambleVectors WidestScrambleVectors();

// The kind UnscrambleLines uses: the widest, unless narrowed.
ScrambleVectors ScrambleVectorsInUse();

// Uses `vectors` from now on, or the widest there is when it is wider; for
// tests. Returns the kind now in use.
ScrambleVectors UseScrambleVectors(ScrambleVectors vectors);

}  // namespace nuvix
