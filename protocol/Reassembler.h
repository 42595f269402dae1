// Messages that arrive in blocks. A first block opens a message (pending
// under its id unless it is already complete or broken), continuation blocks
// find it by id, a complete message goes to the delivery once, and a message
// whose blocks stopped arriving is dropped with -127 after the reply time
// limit. The reassembler owns every pending message and the memory budget
// they share; it runs on one thread (the receive thread) and reads the clock
// only through the TimeSource it is given, and only for a message it keeps.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/BlockParsers.h"

namespace nuvix {

class EventSink;
class HashPageStore;
class MessageDelivery;
class PartialMessage;
class TimeSource;

// Report texts of block handling, byte for byte as applications see them.
extern const char kReplacedMessageText[];
extern const char kUnknownBlockText[];

class Reassembler {
public:
    Reassembler(EventSink* sink, MessageDelivery& delivery, const TimeSource& clock);
    // Drops every pending message, without reports.
    ~Reassembler();
    Reassembler(const Reassembler&) = delete;
    Reassembler& operator=(const Reassembler&) = delete;

    // One block line, channel or subject (already unscrambled), CR LF
    // included. A line too short to name its message is dropped.
    void ChannelBlock(const uint8_t* line, int length);
    void SubjectBlock(const uint8_t* line, int length);

    // The expiry pass, run at most every timeout / 2 milliseconds: a
    // pending message that has had no block accepted for timeout ms is
    // reported with -127 (text: its channel code, empty for a subject
    // message) and removed.
    void Expire(int32_t timeout);
    // Destroys every pending message and empties the store, without reports.
    void DropAll();

    // The two kinds of block differ only in what a Kind names.
    struct Kind;

private:
    void HandleBlockLine(const Kind& kind, const uint8_t* line, int length);
    void HandleFirstBlock(const Kind& kind, const uint8_t* line, int length, const BlockHeader& header);
    bool DeliverWholeSubjectBlock(const uint8_t* line, int length, const BlockHeader& header);
    void HandleContinuationBlock(const Kind& kind, const uint8_t* line, int length, const BlockHeader& header);
    void Deliver(const Kind& kind, const PartialMessage& message);
    void ReportBroken(const Kind& kind, const PartialMessage& message);
    void StampIfTaken(PartialMessage& message);
    PartialMessage* TakeRecord();
    void GiveBackRecord(PartialMessage* message);

    EventSink* const sink_;
    MessageDelivery& delivery_;
    const TimeSource& clock_;
    std::unique_ptr<HashPageStore> store_;  // message id -> PartialMessage*
    // Data bytes held by all pending messages together; a first block that
    // would take it past kMaxPendingBytes breaks its message.
    int64_t pendingBytes_ = 0;
    // A record for the next first block, kept from a message that was
    // delivered or broken without being stored; null when none is kept.
    std::unique_ptr<PartialMessage> spare_;
    uint64_t nextExpirySweep_ = 0;
};

}  // namespace nuvix
