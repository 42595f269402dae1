// What libnats calls, from its own threads: messages of a subscribed key,
// the end of a subscription, and the connection's events.
#include "tools/server/BackboneLines.h"
#include "tools/server/nats/NatsBackbone.h"

namespace nuvix {
namespace server {

void NatsBackbone::OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
    const auto* entry = static_cast<const KeySubscription*>(closure);
    const int length = natsMsg_GetDataLength(message);
    if (length > 0) entry->owner->TakeLines(entry->key, natsMsg_GetData(message), static_cast<size_t>(length));
    natsMsg_Destroy(message);
}

// One or more whole lines of the key, cut as every reader of the protocol
// cuts its stream (each message stands alone: a line never continues into
// the next), and each checked on its own; those that pass go on together,
// as one message. An over-long line and an unended tail count as one
// dropped line each.
void NatsBackbone::TakeLines(const std::string& key, const char* data, size_t length) {
    std::string good;
    good.reserve(length);
    uint64_t lines = 0, dropped = 0;
    CutKeyLines(
        key, data, length, options_.maxLineBytes,
        [&](const char* line, size_t size) {
            good.append(line, size);
            ++lines;
        },
        [&](size_t) { ++dropped; });
    received_ += lines + dropped;
    receiveDropped_ += dropped;
    if (lines > 0) inbox_.Deliver(BackboneMessage{key, std::move(good)}, lines);
}

void NatsBackbone::OnSubscriptionComplete(void* closure) {
    auto* entry = static_cast<KeySubscription*>(closure);
    NatsBackbone* owner = entry->owner;
    delete entry;
    std::lock_guard<std::mutex> lock(owner->stateMutex_);
    --owner->liveSubscriptions_;
    owner->stateChanged_.notify_all();
}

void NatsBackbone::OnDisconnected(natsConnection*, void* closure) {
    auto* self = static_cast<NatsBackbone*>(closure);
    std::string url;
    {
        std::lock_guard<std::mutex> lock(self->stateMutex_);
        url = self->lastUrl_;
        self->connectedUrl_.clear();
    }
    if (!self->stopping_) self->Log("nats: lost " + url + "; reconnecting");
}

void NatsBackbone::OnReconnected(natsConnection* connection, void* closure) {
    auto* self = static_cast<NatsBackbone*>(closure);
    char url[512] = "";
    natsConnection_GetConnectedUrl(connection, url, sizeof url);
    {
        std::lock_guard<std::mutex> lock(self->stateMutex_);
        self->connectedUrl_ = self->lastUrl_ = url;
    }
    ++self->reconnects_;
    self->Log(std::string("nats: reconnected to ") + url);
}

void NatsBackbone::OnClosed(natsConnection*, void* closure) {
    auto* self = static_cast<NatsBackbone*>(closure);
    std::lock_guard<std::mutex> lock(self->stateMutex_);
    self->connectedUrl_.clear();
    self->closed_ = true;
    self->stateChanged_.notify_all();
}

void NatsBackbone::OnError(natsConnection*, natsSubscription* subscription, natsStatus status, void* closure) {
    auto* self = static_cast<NatsBackbone*>(closure);
    std::string where;
    if (subscription != nullptr) where = std::string(" on ") + natsSubscription_GetSubject(subscription);
    self->Log(std::string("nats: ") + natsStatus_GetText(status) + where);
}

}  // namespace server
}  // namespace nuvix
