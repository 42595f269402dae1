// Subject lines arrive scrambled, and unscrambling is the dearest step of
// their way in: each byte's key depends on the byte before. Lines do not
// depend on each other, so when the receive loop comes to a subject line it
// unscrambles it together with the subject lines that follow it in the
// receive (up to the first line of another kind), side by side, before it
// hands the first of them over; the line router then skips their
// unscramble. Lines of other kinds cost one byte's test. The
// scramble keeps every line feed where it is, so the lines found before are
// the lines found after: their ends are kept for the cutter, which then
// need not look for those line feeds again; the look-ahead finds them in
// one pass over the run (LineEndScan).
#include "protocol/LineEndScan.h"
#include "protocol/LineScramble.h"
#include "protocol/ReceiveCore.h"
#include "protocol/WireLayout.h"

namespace nuvix {

void ReceiveCore::UnscrambleSubjectLinesFrom(uint8_t* buffer, int from, int firstEnd, int fill) {
    LineSpan subjectLines[kLookAheadLines];
    subjectLines[0] = LineSpan{from, firstEnd - from};
    aheadEnds_[0] = firstEnd;
    int count = 1;
    int at = firstEnd;
    LineEndScan ends(buffer, at, fill);
    while (count < kLookAheadLines && at < fill && buffer[at] == wire::kSubjectMark) {
        const int end = ends.Next();
        if (end == 0) break;
        subjectLines[count] = LineSpan{at, end - at};
        aheadEnds_[count++] = end;
        at = end;
    }
    UnscrambleLines(buffer, subjectLines, count, host_.scrambleSeed.load());
    aheadBuffer_ = buffer;
    aheadEnd_ = at;
    aheadCount_ = count;
    aheadNext_ = 1;
}

}  // namespace nuvix
