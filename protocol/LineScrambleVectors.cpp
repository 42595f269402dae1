#include "protocol/LineScrambleVectors.h"

#include <atomic>

namespace nuvix {

namespace {

ScrambleVectors Detect() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // Asks the processor (and whether the system saves the wide registers);
    // the init makes the answer right even before the C runtime's own
    // constructors have run (a link made from a static constructor).
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return ScrambleVectors::kThirtyTwoBytes;
#endif
#if defined(__SSE2__)
    return ScrambleVectors::kSixteenBytes;
#else
    return ScrambleVectors::kNone;
#endif
}

constexpr int kNotChosen = -1;
std::atomic<int> inUse{kNotChosen};

}  // namespace

ScrambleVectors WidestScrambleVectors() {
    static const ScrambleVectors widest = Detect();
    return widest;
}

ScrambleVectors ScrambleVectorsInUse() {
    const int chosen = inUse.load(std::memory_order_relaxed);
    if (chosen != kNotChosen) return static_cast<ScrambleVectors>(chosen);
    return UseScrambleVectors(WidestScrambleVectors());
}

ScrambleVectors UseScrambleVectors(ScrambleVectors vectors) {
    const ScrambleVectors widest = WidestScrambleVectors();
    const ScrambleVectors use = static_cast<int>(vectors) > static_cast<int>(widest) ? widest : vectors;
    inUse.store(static_cast<int>(use), std::memory_order_relaxed);
    return use;
}

}  // namespace nuvix
