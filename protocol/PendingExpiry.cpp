// Drops messages whose blocks stopped arriving: a pending message that has
// had no block accepted for replyTimeout milliseconds is reported with -127
// and removed. Passes run at most every replyTimeout / 2 milliseconds.
#include "api/Nuvix15SE.h"
#include "api/NuvixEventListener.h"
#include "connection/Nuvix2TCP.h"
#include "platform/Mutex.h"
#include "protocol/PartialMessage.h"
#include "protocol/PendingExpiry.h"
#include "support/HashPageStore.h"

namespace nuvix {

namespace {
constexpr int kExpiredCode = NUVIX_MESSAGE_EXPIRED;
}  // namespace

void Nuvix2TCP::ExpirePendingMessages() {
    const uint64_t now = Now();
    if (now <= nextExpirySweep) return;
    const int32_t timeout = replyTimeout.load();
    const uint64_t t = timeout > 0 ? static_cast<uint64_t>(timeout) : 0;
    nextExpirySweep = now + t / 2;
    // Before the clock has run for T nothing can be old enough.
    if (now < t) return;
    const uint64_t cutOff = now - t;

    MutexGuard guard(*pendingLock);
    KeyList keys;
    if (pendingStore->CollectKeys(keys) == 0) return;
    while (const char* key = keys.NextKey()) {
        PartialMessage* message = nullptr;
        if (pendingStore->Get(key, &message, static_cast<int32_t>(sizeof message)) !=
                static_cast<int>(sizeof message) ||
            message == nullptr) {
            break;
        }
        if (message->lastUpdate > cutOff) continue;
        pendingStore->Remove(key, nullptr);
        // The record's head: the channel code, empty for a subject message.
        if (eventSink != nullptr) eventSink->OnStatus(kExpiredCode, message->channelCode);
        delete message;
    }
}

void DropPendingMessages(NuvixConnection& connection) {
    if (connection.pendingStore == nullptr || connection.pendingLock == nullptr) return;
    MutexGuard guard(*connection.pendingLock);
    KeyList keys;
    connection.pendingStore->CollectKeys(keys);
    while (const char* key = keys.NextKey()) {
        PartialMessage* message = nullptr;
        const int got = connection.pendingStore->Get(key, &message, static_cast<int32_t>(sizeof message));
        connection.pendingStore->Remove(key, nullptr);
        if (got == static_cast<int>(sizeof message)) delete message;
    }
}

}  // namespace nuvix
