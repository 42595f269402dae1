// Subject lines arrive scrambled, and unscrambling is the dearest step of
// their way in: each byte's key depends on the byte before. Lines do not
// depend on each other, so when the receive loop comes to a subject line it
// unscrambles it together with the subject lines that follow it in the
// receive (up to the first line of another kind), side by side, before it
// hands the first of them over; the line router then skips their
// unscramble. Lines of other kinds cost one byte's test. The
// scramble keeps every line feed where it is, so the lines found before are
// the lines found after.
#include <cstring>

#include "connection/LineScramble.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/WireLayout.h"

namespace nuvix {

namespace {
constexpr int kLookAheadLines = 32;
}  // namespace

void Nuvix2TCP::UnscrambleSubjectLinesFrom(int from, int fill) {
    // A line observer (a test seam) sees each line as it came in.
    if (lineObserver != nullptr) return;
    uint8_t* buffer = receiveBuffer.get();
    LineSpan subjectLines[kLookAheadLines];
    int count = 0;
    int at = from;
    while (count < kLookAheadLines && at < fill && buffer[at] == wire::kSubjectMark) {
        const void* found = std::memchr(buffer + at, '\n', static_cast<size_t>(fill - at));
        if (found == nullptr) break;
        const int end = static_cast<int>(static_cast<const uint8_t*>(found) - buffer) + 1;
        subjectLines[count++] = LineSpan{at, end - at};
        at = end;
    }
    UnscrambleLines(buffer, subjectLines, count, scrambleSeed.load());
    unscrambledAhead = at;
}

bool Nuvix2TCP::UnscrambledAhead(const uint8_t* buffer, int start) const {
    return buffer == receiveBuffer.get() && start < unscrambledAhead;
}

}  // namespace nuvix
