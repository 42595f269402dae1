// Subject lines arrive scrambled, and unscrambling is the dearest step of
// their way in: each byte's key depends on the byte before. Lines do not
// depend on each other, so the receive loop unscrambles the subject lines
// among the next lines of a receive together, side by side, before it hands
// the first of them over; the line router then skips their unscramble. The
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

void Nuvix2TCP::UnscrambleSubjectLinesAhead(int from, int fill) {
    // A line observer (a test seam) sees each line as it came in.
    if (lineObserver != nullptr || from < unscrambledAhead) return;
    uint8_t* buffer = receiveBuffer.get();
    LineSpan subjectLines[kLookAheadLines];
    int count = 0;
    int at = from;
    for (int lines = 0; lines < kLookAheadLines && at < fill; ++lines) {
        const void* found = std::memchr(buffer + at, '\n', static_cast<size_t>(fill - at));
        if (found == nullptr) break;
        const int end = static_cast<int>(static_cast<const uint8_t*>(found) - buffer) + 1;
        if (buffer[at] == wire::kSubjectMark) subjectLines[count++] = LineSpan{at, end - at};
        at = end;
    }
    UnscrambleLines(buffer, subjectLines, count, scrambleSeed.load());
    unscrambledAhead = at;
}

bool Nuvix2TCP::UnscrambledAhead(const uint8_t* buffer, int start) const {
    return buffer == receiveBuffer.get() && start < unscrambledAhead;
}

void Nuvix2TCP::ShiftUnscrambledAhead(int consumed) {
    unscrambledAhead = unscrambledAhead > consumed ? unscrambledAhead - consumed : 0;
}

}  // namespace nuvix
