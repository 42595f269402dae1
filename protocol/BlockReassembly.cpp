#include "protocol/BlockReassembly.h"

#include <new>

#include "connection/Nuvix2TCP.h"
#include "platform/Mutex.h"
#include "protocol/WireLayout.h"
#include "support/HashPageStore.h"

namespace nuvix {

const char kReplacedMessageText[] = "Incomplete message is replaced by a later message with same ID";
const char kUnknownBlockText[] = "Received unknown block message error";

namespace {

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

// The record stored under key, or null. Caller holds pendingLock.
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

void StampIfTaken(Nuvix2TCP& connection, PartialMessage& message) {
    if (message.lastUpdate == kStampLater) message.lastUpdate = connection.Now();
}

void ReportBroken(Nuvix2TCP& connection, const BlockKind& kind, const PartialMessage& message) {
    connection.ReportStatus(kind.brokenCode, message.name.Text(), kind.brokenText);
}

// The record for a first block: the connection's spare one, or a new one.
PartialMessage* TakeRecord(Nuvix2TCP& connection) {
    if (connection.spareMessage) return connection.spareMessage.release();
    PartialMessage* message = new (std::nothrow) PartialMessage;
    if (message != nullptr) message->UseBudget(&connection.pendingBytes, wire::kMaxPendingBytes);
    return message;
}

// A record done with (never stored, or out of the store): kept as the
// spare when there is none, freed otherwise.
void GiveBackRecord(Nuvix2TCP& connection, PartialMessage* message) {
    if (connection.spareMessage) {
        delete message;
        return;
    }
    message->Recycle();
    connection.spareMessage.reset(message);
}

void HandleFirstBlock(Nuvix2TCP& connection, const BlockKind& kind, const uint8_t* line, int length,
                      const BlockHeader& header) {
    PartialMessage* message = TakeRecord(connection);
    if (message == nullptr) return;
    switch (kind.parseFirst(*message, line, length, header, kStampLater)) {
        case BlockResult::Incomplete: {
            StampIfTaken(connection, *message);
            // Only a message that stays pending needs its key.
            const MessageKey key(header.id);
            MutexGuard guard(*connection.pendingLock);
            HashPageStore& store = *connection.pendingStore;
            if (PartialMessage* old = Lookup(store, key.text)) {
                connection.ReportStatus(kind.replacedCode, old->name.Text(), kReplacedMessageText);
                store.Remove(key.text, nullptr);
                delete old;
            }
            if (store.Put(key.text, &message, static_cast<int32_t>(sizeof message)) != 0) delete message;
            return;
        }
        case BlockResult::Complete:
            // Never stored: a message pending under the same id stays.
            kind.deliver(connection, *message);
            break;
        case BlockResult::Error:
            ReportBroken(connection, kind, *message);
            break;
    }
    GiveBackRecord(connection, message);
}

void HandleContinuationBlock(Nuvix2TCP& connection, const BlockKind& kind, const uint8_t* line, int length,
                             const BlockHeader& header) {
    const MessageKey key(header.id);
    PartialMessage* message = nullptr;
    BlockResult result = BlockResult::Incomplete;
    {
        MutexGuard guard(*connection.pendingLock);
        HashPageStore& store = *connection.pendingStore;
        message = Lookup(store, key.text);
        if (message == nullptr) {
            connection.ReportStatus(kUnknownBlockCode, key.text, kUnknownBlockText);
            return;
        }
        result = kind.parseContinuation(*message, line, length, header, kStampLater);
        if (result == BlockResult::Incomplete) {
            StampIfTaken(connection, *message);
            return;  // stays pending
        }
        store.Remove(key.text, nullptr);
    }
    if (result == BlockResult::Complete) {
        kind.deliver(connection, *message);
    } else {
        ReportBroken(connection, kind, *message);
    }
    GiveBackRecord(connection, message);
}

}  // namespace

void HandleBlockLine(Nuvix2TCP& connection, const BlockKind& kind, const uint8_t* line, int length) {
    BlockHeader header;
    // A line that cannot even name its message belongs to none: dropped.
    if (!kind.readHeader(line, length, &header)) return;
    if (header.sequence == wire::kFirstBlockSequence) {
        HandleFirstBlock(connection, kind, line, length, header);
    } else {
        HandleContinuationBlock(connection, kind, line, length, header);
    }
}

}  // namespace nuvix
