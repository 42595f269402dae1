#include "protocol/Reassembler.h"

#include <new>

#include "api/Nuvix15SE.h"
#include "protocol/EventSink.h"
#include "protocol/MessageDelivery.h"
#include "protocol/PartialMessage.h"
#include "protocol/StatusReport.h"
#include "protocol/TimeSource.h"
#include "protocol/WireLayout.h"
#include "support/HashPageStore.h"

namespace nuvix {

const char kReplacedMessageText[] = "Incomplete message is replaced by a later message with same ID";
const char kUnknownBlockText[] = "Received unknown block message error";

struct Reassembler::Kind {
    bool (*readHeader)(const uint8_t* line, int length, BlockHeader* out);
    BlockResult (*parseFirst)(PartialMessage&, const uint8_t*, int, const BlockHeader&, uint64_t);
    BlockResult (*parseContinuation)(PartialMessage&, const uint8_t*, int, const BlockHeader&, uint64_t);
    bool subject;
    int replacedCode;
    int brokenCode;
    const char* brokenText;
};

namespace {

// Channel messages: "ABCD" 0x01 sequence id id, then in the first block name
// 0x01 total 0x01 payload, in the others payload.
const Reassembler::Kind kChannelBlocks{
    ReadChannelBlockHeader, ParseFirstChannelBlock, ParseChannelContinuation, false,
    NUVIX_CHANNEL_MESSAGE_ERROR, NUVIX_CHANNEL_MESSAGE_ERROR, "Receiving channel large size message error",
};

// Subject messages: "%" flags, the header number, the name with its length
// byte, sequence, id, then in the first block total 0x01 payload, in the
// others payload. "Receiveing" is how applications have always seen this
// text.
const Reassembler::Kind kSubjectBlocks{
    ReadSubjectBlockHeader, ParseFirstSubjectBlock, ParseSubjectContinuation, true,
    NUVIX_SUBJECT_MESSAGE_ERROR, NUVIX_SUBJECT_MESSAGE_ERROR, "Receiveing subject message error",
};

// Keys are the message id in decimal, without leading zeros: "0".."65535".
// Written digit by digit: a formatted print per block line costs more than
// the rest of the key's work.
struct MessageKey {
    explicit MessageKey(uint16_t id) {
        char reversed[5];
        int n = 0;
        unsigned value = id;
        do {
            reversed[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
        text[n] = '\0';
    }
    char text[8];
};

// The record stored under key, or null.
PartialMessage* Lookup(HashPageStore& store, const char* key) {
    PartialMessage* message = nullptr;
    if (store.Get(key, &message, static_cast<int32_t>(sizeof message)) != static_cast<int>(sizeof message)) {
        return nullptr;
    }
    return message;
}

// The time of a message's last block matters only while the message stays
// pending, so the parsers stamp a block taken in with this placeholder and
// the clock is read only for a message that is kept.
constexpr uint64_t kStampLater = UINT64_MAX;

}  // namespace

Reassembler::Reassembler(EventSink* sink, MessageDelivery& delivery, const TimeSource& clock)
    : sink_(sink), delivery_(delivery), clock_(clock), store_(new HashPageStore) {}

// The store holds only the records' addresses: they are freed here.
Reassembler::~Reassembler() { DropAll(); }

void Reassembler::ChannelBlock(const uint8_t* line, int length) { HandleBlockLine(kChannelBlocks, line, length); }

void Reassembler::SubjectBlock(const uint8_t* line, int length) { HandleBlockLine(kSubjectBlocks, line, length); }

void Reassembler::HandleBlockLine(const Kind& kind, const uint8_t* line, int length) {
    if (line == nullptr) return;
    BlockHeader header;
    // A line that cannot even name its message belongs to none: dropped.
    if (!kind.readHeader(line, length, &header)) return;
    if (header.sequence == wire::kFirstBlockSequence) {
        HandleFirstBlock(kind, line, length, header);
    } else {
        HandleContinuationBlock(kind, line, length, header);
    }
}

void Reassembler::Deliver(const Kind& kind, const PartialMessage& message) {
    if (kind.subject) {
        delivery_.Subject(message.name.Text(), message.headerText.Text(), message.data, message.received,
                          message.number1, message.number2);
    } else {
        delivery_.Channel(message.channelCode, message.name.Text(), message.data, message.received);
    }
}

void Reassembler::StampIfTaken(PartialMessage& message) {
    if (message.lastUpdate == kStampLater) message.lastUpdate = clock_.Now();
}

void Reassembler::ReportBroken(const Kind& kind, const PartialMessage& message) {
    ReportStatus(sink_, kind.brokenCode, message.name.Text(), kind.brokenText);
}

// The record for a first block: the spare one, or a new one.
PartialMessage* Reassembler::TakeRecord() {
    if (spare_) return spare_.release();
    PartialMessage* message = new (std::nothrow) PartialMessage;
    if (message != nullptr) message->UseBudget(&pendingBytes_, wire::kMaxPendingBytes);
    return message;
}

// A record done with (never stored, or out of the store): kept as the
// spare when there is none, freed otherwise.
void Reassembler::GiveBackRecord(PartialMessage* message) {
    if (spare_) {
        delete message;
        return;
    }
    message->Recycle();
    spare_.reset(message);
}

// A subject message that its first block holds whole (the usual case for a
// short one) goes from the line to the delivery's block in one decode, with
// no record: exactly the steps of ParseFirstSubjectBlock and Deliver, for
// a message that they would find complete. Anything else (a total that
// more blocks must bring, a broken field, a total past the pending budget,
// no memory) returns false, with nothing done, for the general way.
bool Reassembler::DeliverWholeSubjectBlock(const uint8_t* line, int length, const BlockHeader& header) {
    FirstSubjectFields fields;
    if (!ReadFirstSubjectFields(line, length, header, &fields)) return false;
    const int32_t total = fields.total;
    if (total <= 0 || total > wire::kMaxMessageTotal || pendingBytes_ + total > wire::kMaxPendingBytes) return false;
    // The decoder writes at most one byte per input byte.
    const int count = fields.contentEnd - fields.payloadStart;
    if (count < total) return false;
    // The name view ends before any zero byte, so it is the text the record
    // would hold.
    return delivery_.SubjectEscaped(reinterpret_cast<const char*>(fields.name), fields.nameLength,
                                    line + fields.payloadStart, count, total, 0, fields.number2);
}

void Reassembler::HandleFirstBlock(const Kind& kind, const uint8_t* line, int length, const BlockHeader& header) {
    if (kind.subject && DeliverWholeSubjectBlock(line, length, header)) return;
    PartialMessage* message = TakeRecord();
    if (message == nullptr) return;
    switch (kind.parseFirst(*message, line, length, header, kStampLater)) {
        case BlockResult::Incomplete: {
            StampIfTaken(*message);
            // Only a message that stays pending needs its key.
            const MessageKey key(header.id);
            if (PartialMessage* old = Lookup(*store_, key.text)) {
                ReportStatus(sink_, kind.replacedCode, old->name.Text(), kReplacedMessageText);
                store_->Remove(key.text, nullptr);
                delete old;
            }
            if (store_->Put(key.text, &message, static_cast<int32_t>(sizeof message)) != 0) delete message;
            return;
        }
        case BlockResult::Complete:
            // Never stored: a message pending under the same id stays.
            Deliver(kind, *message);
            break;
        case BlockResult::Error:
            ReportBroken(kind, *message);
            break;
    }
    GiveBackRecord(message);
}

void Reassembler::HandleContinuationBlock(const Kind& kind, const uint8_t* line, int length,
                                          const BlockHeader& header) {
    const MessageKey key(header.id);
    PartialMessage* message = Lookup(*store_, key.text);
    if (message == nullptr) {
        ReportStatus(sink_, NUVIX_UNKNOWN_BLOCK, key.text, kUnknownBlockText);
        return;
    }
    const BlockResult result = kind.parseContinuation(*message, line, length, header, kStampLater);
    if (result == BlockResult::Incomplete) {
        StampIfTaken(*message);
        return;  // stays pending
    }
    store_->Remove(key.text, nullptr);
    if (result == BlockResult::Complete) {
        Deliver(kind, *message);
    } else {
        ReportBroken(kind, *message);
    }
    GiveBackRecord(message);
}

void Reassembler::Expire(int32_t timeout) {
    const uint64_t now = clock_.Now();
    if (now <= nextExpirySweep_) return;
    const uint64_t t = timeout > 0 ? static_cast<uint64_t>(timeout) : 0;
    nextExpirySweep_ = now + t / 2;
    // Before the clock has run for T nothing can be old enough.
    if (now < t) return;
    const uint64_t cutOff = now - t;
    KeyList keys;
    if (store_->CollectKeys(keys) == 0) return;
    while (const char* key = keys.NextKey()) {
        PartialMessage* message = nullptr;
        if (store_->Get(key, &message, static_cast<int32_t>(sizeof message)) != static_cast<int>(sizeof message) ||
            message == nullptr) {
            break;
        }
        if (message->lastUpdate > cutOff) continue;
        store_->Remove(key, nullptr);
        // The record's head: the channel code, empty for a subject message.
        if (sink_ != nullptr) sink_->OnStatus(NUVIX_MESSAGE_EXPIRED, message->channelCode);
        delete message;
    }
}

void Reassembler::DropAll() {
    KeyList keys;
    store_->CollectKeys(keys);
    while (const char* key = keys.NextKey()) {
        PartialMessage* message = nullptr;
        const int got = store_->Get(key, &message, static_cast<int32_t>(sizeof message));
        store_->Remove(key, nullptr);
        if (got == static_cast<int>(sizeof message)) delete message;
    }
}

}  // namespace nuvix
