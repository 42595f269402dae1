#include "protocol/BlockReassembly.h"

#include <cstdio>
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
struct MessageKey {
    explicit MessageKey(uint16_t id) { std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(id)); }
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

void ReportBroken(Nuvix2TCP& connection, const BlockKind& kind, const PartialMessage& message) {
    connection.ReportStatus(kind.brokenCode, message.name.Text(), kind.brokenText);
}

void HandleFirstBlock(Nuvix2TCP& connection, const BlockKind& kind, const uint8_t* line, int length,
                      const BlockHeader& header, const MessageKey& key) {
    PartialMessage* message = new (std::nothrow) PartialMessage;
    if (message == nullptr) return;
    message->UseBudget(&connection.pendingBytes, wire::kMaxPendingBytes);
    switch (kind.parseFirst(*message, line, length, header, connection.Now())) {
        case BlockResult::Incomplete: {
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
    delete message;
}

void HandleContinuationBlock(Nuvix2TCP& connection, const BlockKind& kind, const uint8_t* line, int length,
                             const BlockHeader& header, const MessageKey& key) {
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
        result = kind.parseContinuation(*message, line, length, header, connection.Now());
        if (result == BlockResult::Incomplete) return;  // stays pending
        store.Remove(key.text, nullptr);
    }
    if (result == BlockResult::Complete) {
        kind.deliver(connection, *message);
    } else {
        ReportBroken(connection, kind, *message);
    }
    delete message;
}

}  // namespace

void HandleBlockLine(Nuvix2TCP& connection, const BlockKind& kind, const uint8_t* line, int length) {
    BlockHeader header;
    // A line that cannot even name its message belongs to none: dropped.
    if (!kind.readHeader(line, length, &header)) return;
    const MessageKey key(header.id);
    if (header.sequence == wire::kFirstBlockSequence) {
        HandleFirstBlock(connection, kind, line, length, header, key);
    } else {
        HandleContinuationBlock(connection, kind, line, length, header, key);
    }
}

}  // namespace nuvix
