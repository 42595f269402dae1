// The receive side of the protocol without a socket: whole lines in (as the
// line cutter hands them), events out. It routes each line by its first
// bytes, answers pings and acknowledgement requests through the line sink,
// takes the login verdict and subscription results, and reassembles block
// messages. The connection above it owns the socket, the receive buffer and
// the cutter, and calls the core on its receive thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include <cstring>

#include "protocol/LineCutter.h"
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

    // One turn of a receive loop over its buffer, after a receive: cuts
    // buffer[0, fill) with cutter and hands each whole line, while
    // hooks.Stopped() is false, to hooks.BeforeLine(start, length) and then
    // to HandleLine, the subject lines unscrambled ahead in batches when
    // hooks.LookAhead() is true. Then moves the unfinished rest to the front
    // (the cutter drops a rest that fills the buffer, and its line). Returns
    // the new fill; *handed tells whether a line was handed over.
    template <typename Hooks>
    int TakeLines(LineCutter& cutter, uint8_t* buffer, int fill, Hooks& hooks, bool* handed);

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

    // When the line at `from` (length bytes) of buffer[0, fill) is a
    // subject line that was not unscrambled ahead yet, unscrambles it and
    // the complete subject lines right behind it, up to kLookAheadLines,
    // side by side (their keys do not depend on each other); HandleLine
    // then skips their unscramble, and the cutter takes their ends from
    // AheadLineEnd. Inline, so that a line of another kind costs one byte's
    // test.
    void UnscrambleSubjectLinesAhead(uint8_t* buffer, int from, int length, int fill) {
        if (buffer[from] == wire::kSubjectMark && (buffer != aheadBuffer_ || from >= aheadEnd_)) {
            UnscrambleSubjectLinesFrom(buffer, from, from + length, fill);
        }
    }
    // Every line unscrambled ahead has been handed over (or never will be).
    void ForgetUnscrambledAhead() {
        aheadBuffer_ = nullptr;
        aheadEnd_ = 0;
        aheadCount_ = 0;
        aheadNext_ = 0;
    }
    bool UnscrambledAhead(const uint8_t* buffer, int start) const {
        return buffer == aheadBuffer_ && start < aheadEnd_;
    }
    // The end (index just past the line feed) of the line at `start` when it
    // is the next line the look-ahead found, else 0. The scramble keeps every
    // line feed where it is, so an end found before unscrambling holds.
    size_t AheadLineEnd(const uint8_t* buffer, size_t start) {
        if (buffer != aheadBuffer_ || aheadNext_ <= 0 || aheadNext_ >= aheadCount_ ||
            static_cast<int>(start) != aheadEnds_[aheadNext_ - 1]) {
            return 0;
        }
        return static_cast<size_t>(aheadEnds_[aheadNext_++]);
    }

    static constexpr int kLookAheadLines = 64;

private:
    void UnscrambleSubjectLinesFrom(uint8_t* buffer, int from, int firstEnd, int fill);
    void AnswerAcknowledgementRequest(const uint8_t* line, int length);

    const Host host_;
    MessageDelivery delivery_;
    Reassembler reassembler_;
    // Subject lines of aheadBuffer_ that start before aheadEnd_ were
    // unscrambled ahead of their hand-over.
    const uint8_t* aheadBuffer_ = nullptr;
    int aheadEnd_ = 0;
    // The ends of those lines, in order; aheadNext_ is the next one the
    // cutter has not taken yet (the first line's end it found itself).
    int aheadEnds_[kLookAheadLines] = {};
    int aheadCount_ = 0;
    int aheadNext_ = 0;
};

template <typename Hooks>
int ReceiveCore::TakeLines(LineCutter& cutter, uint8_t* buffer, int fill, Hooks& hooks, bool* handed) {
    struct Lines {
        ReceiveCore& core;
        Hooks& hooks;
        uint8_t* buffer;
        int fill;
        bool handed;
        bool Stopped() { return hooks.Stopped(); }
        void Line(uint8_t* line, size_t length) {
            const int start = static_cast<int>(line - buffer);
            if (hooks.LookAhead()) core.UnscrambleSubjectLinesAhead(buffer, start, static_cast<int>(length), fill);
            hooks.BeforeLine(start, static_cast<int>(length));
            core.HandleLine(buffer, start, static_cast<int>(length));
            handed = true;
        }
        void LongLine(size_t) {}
        size_t KnownLineEnd(size_t start) { return core.AheadLineEnd(buffer, start); }
    };
    Lines lines{*this, hooks, buffer, fill, false};
    reassembler_.BeginTurn();
    const int used = static_cast<int>(cutter.Cut(buffer, static_cast<size_t>(fill), lines));
    reassembler_.EndTurn();
    // Every line unscrambled ahead was complete, so it has been handed over
    // by now (or, once stopped, never will be).
    ForgetUnscrambledAhead();
    const int rest = fill - used;
    if (used > 0 && rest > 0) std::memmove(buffer, buffer + used, static_cast<size_t>(rest));
    *handed = lines.handed;
    return rest;
}

}  // namespace nuvix
