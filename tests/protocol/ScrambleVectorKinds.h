// Runs a check once with each kind of vectors the unscramble can use on
// this processor (none, sixteen bytes, thirty-two bytes), so that every
// path is compared with the line-at-a-time one, and leaves the widest in
// use. A kind the processor lacks is passed over with a note.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>

#include "protocol/LineScrambleVectors.h"

namespace nuvix {
namespace testing {

inline const char* ScrambleVectorsName(ScrambleVectors kind) {
    switch (kind) {
        case ScrambleVectors::kNone: return "no vectors";
        case ScrambleVectors::kSixteenBytes: return "16-byte vectors";
        case ScrambleVectors::kThirtyTwoBytes: return "32-byte vectors";
    }
    return "?";
}

template <typename Check>
void ForEachScrambleVectors(Check check) {
    for (const ScrambleVectors kind :
         {ScrambleVectors::kNone, ScrambleVectors::kSixteenBytes, ScrambleVectors::kThirtyTwoBytes}) {
        if (UseScrambleVectors(kind) != kind) {
            std::printf("note: %s not run: this processor or build lacks them\n", ScrambleVectorsName(kind));
            continue;
        }
        SCOPED_TRACE(ScrambleVectorsName(kind));
        check();
    }
    UseScrambleVectors(WidestScrambleVectors());
}

}  // namespace testing
}  // namespace nuvix
