// The part that channel and subject publishing share once a message goes in
// block form: the total length field of the first block, and the loop that
// cuts the payload into block lines, one escape-encoded chunk each, paced by
// blockDelay.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/Nuvix15SE.h"
#include "protocol/LineSink.h"
#include "protocol/PayloadEncodings.h"
#include "protocol/WireLayout.h"

namespace nuvix {

// The buffer one publish call builds its lines in, on the stack and not
// zero-filled: every byte that goes out is written before it is sent.
class LineBuffer {
public:
    uint8_t* data() { return bytes_; }
    uint8_t& operator[](size_t i) { return bytes_[i]; }

private:
    uint8_t bytes_[wire::kLineBufferCapacity];
};

// Writes the decimal total length ("%d") and a field separator at line + at;
// returns the offset after them.
inline int WriteTotalField(uint8_t* line, int at, int length) {
    char digits[wire::kMaxDecimalLength + 1];
    const int digitCount = std::snprintf(digits, sizeof digits, "%d", length);
    std::memcpy(line + at, digits, static_cast<size_t>(digitCount));
    line[at + digitCount] = wire::kFieldSeparator;
    return at + digitCount + 1;
}

// Where the header of a message's blocks ends: the first block's header
// (with its first-block fields) ends at firstHeaderEnd, every later block
// keeps the bytes before continuationHeaderEnd. The block mark sits at
// markOffset.
struct BlockFrame {
    int firstHeaderEnd;
    int continuationHeaderEnd;
    int markOffset;
};

// Sends data[0, length) as block lines built in `line` (kLineBufferCapacity
// bytes, the header already in place up to frame.firstHeaderEnd): each block
// escape-encodes the next min(remaining, chunkSize) bytes into the window
// behind the header, adds CR LF and goes out through send(line, lineLength),
// which answers false when the line was not written. A block that consumes
// nothing of a non-empty payload ends the message unsent; an empty payload
// travels as one block without payload. Between blocks the loop pauses for
// blockDelay milliseconds (through out) and advances the mark. Returns the bytes consumed,
// or NUVIX_SEND_FAILED at the first line not written.
template <typename Send>
int SendBlocks(uint8_t* line, const BlockFrame& frame, const uint8_t* data, int length, int chunkSize,
               const std::atomic<int32_t>& blockDelay, LineSink& out, Send send) {
    uint8_t mark = wire::kFirstBlockSequence;
    line[frame.markOffset] = mark;
    int headerEnd = frame.firstHeaderEnd;
    int consumedTotal = 0;
    for (;;) {
        const int chunk = std::min(length - consumedTotal, chunkSize);
        int end = headerEnd;
        const int consumed = EscapeEncode(line, &end, wire::kLineBufferSize - headerEnd, data, consumedTotal, chunk);
        if (consumed <= 0 && length > 0) break;
        line[end] = '\r';
        line[end + 1] = '\n';
        if (!send(static_cast<const uint8_t*>(line), end + 2)) return NUVIX_SEND_FAILED;
        consumedTotal += consumed;
        if (consumedTotal >= length) break;
        out.PauseBetweenBlocks(blockDelay.load());
        mark = wire::NextBlockSequence(mark);
        line[frame.markOffset] = mark;
        headerEnd = frame.continuationHeaderEnd;  // the first-block fields are not repeated
    }
    return consumedTotal;
}

}  // namespace nuvix
