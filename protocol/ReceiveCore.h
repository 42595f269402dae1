// The receive side of the protocol without a socket: whole lines in (as the
// line cutter hands them), events out. It routes each line by its first
// bytes, answers pings and acknowledgement requests through the line sink,
// takes the login verdict and subscription results, and reassembles block
// messages. The connection above it owns the socket, the receive buffer and
// the cutter, and calls the core on its receive thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "protocol/MessageDelivery.h"
#include "protocol/Reassembler.h"
#include "protocol/WireLayout.h"

namespace nuvix {

class EventSink;
class LineSink;
class TimeSource;

class ReceiveCore {
public:
    // What the core reads and writes of the connection above it. events may
    // be null (nothing is reported or delivered then).
    struct Host {
        EventSink* events;
        LineSink& replies;                          // "xpon", "x$ja"
        const TimeSource& clock;
        const std::atomic<int32_t>& scrambleSeed;
        const std::atomic<int32_t>& replyTimeout;   // the expiry's limit
        std::atomic<int32_t>& authorized;           // set by an accepting verdict
    };

    explicit ReceiveCore(const Host& host);
    ReceiveCore(const ReceiveCore&) = delete;
    ReceiveCore& operator=(const ReceiveCore&) = delete;

    // One received line, CR LF included (a last line may lack them), in
    // place: scrambled lines are unscrambled where they lie.
    void HandleLine(uint8_t* buffer, int start, int length);
    // Takes a control line, plain or already unscrambled. 0 when the line
    // was not taken: HandleLine then unscrambles it and offers it once more.
    int DispatchControlLine(uint8_t* buffer, int start, int length);
    // The expiry pass of the pending block messages.
    void ExpirePendingMessages() { reassembler_.Expire(host_.replyTimeout.load()); }

    MessageDelivery& Delivery() { return delivery_; }
    Reassembler& Pending() { return reassembler_; }

    // When the line at `from` of buffer[0, fill) is a subject line that was
    // not unscrambled ahead yet, unscrambles it and the complete subject
    // lines right behind it, up to a few dozen, side by side (their keys do
    // not depend on each other); HandleLine then skips their unscramble.
    // Inline, so that a line of another kind costs one byte's test.
    void UnscrambleSubjectLinesAhead(uint8_t* buffer, int from, int fill) {
        if (buffer[from] == wire::kSubjectMark && (buffer != aheadBuffer_ || from >= aheadEnd_)) {
            UnscrambleSubjectLinesFrom(buffer, from, fill);
        }
    }
    // Every line unscrambled ahead has been handed over (or never will be).
    void ForgetUnscrambledAhead() {
        aheadBuffer_ = nullptr;
        aheadEnd_ = 0;
    }
    bool UnscrambledAhead(const uint8_t* buffer, int start) const {
        return buffer == aheadBuffer_ && start < aheadEnd_;
    }

private:
    void UnscrambleSubjectLinesFrom(uint8_t* buffer, int from, int fill);
    void AnswerAcknowledgementRequest(const uint8_t* line, int length);

    const Host host_;
    MessageDelivery delivery_;
    Reassembler reassembler_;
    // Subject lines of aheadBuffer_ that start before aheadEnd_ were
    // unscrambled ahead of their hand-over.
    const uint8_t* aheadBuffer_ = nullptr;
    int aheadEnd_ = 0;
};

}  // namespace nuvix
