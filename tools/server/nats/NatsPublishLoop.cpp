// The publish thread: makes the subscription changes the server asked for
// and hands what Publish queued (consecutive lines of one key already
// packed) to libnats. libnats may block it (a full socket, a node being
// reconnected to); the server's loop only ever queues.
#include "tools/server/nats/NatsBackbone.h"
#include "tools/server/nats/NatsSubjects.h"
#include "tools/server/TakeByBytes.h"

namespace nuvix {
namespace server {

namespace {

constexpr size_t kBatchBytes = 256 * 1024;

}  // namespace

void NatsBackbone::PublishLoop() {
    std::vector<Outgoing> batch;
    std::vector<std::pair<std::string, bool>> changes;
    while (TakeWork(batch, changes)) {
        ChangeSubscriptions(changes);
        SendBatch(batch);
        changes.clear();
    }
}

// Waits for messages or subscription changes; false when stopping.
bool NatsBackbone::TakeWork(std::vector<Outgoing>& batch, std::vector<std::pair<std::string, bool>>& changes) {
    std::unique_lock<std::mutex> lock(outMutex_);
    GiveBack(batch);
    outReady_.wait(lock, [this] { return stopping_ || !outgoing_.empty() || !changes_.empty(); });
    if (stopping_) return false;
    changes.swap(changes_);
    TakeByBytes(outgoing_, outgoingBytes_, batch, kBatchBytes,
                [](const Outgoing& o) { return o.key.size() + o.lines.size(); });
    return true;
}

// The messages just sent go back to the loop for their buffers (under
// outMutex_), as many as it keeps; the others are freed.
void NatsBackbone::GiveBack(std::vector<Outgoing>& batch) {
    for (Outgoing& message : batch) {
        if (spare_.size() >= kSpareMessages) break;
        if (message.lines.capacity() > kSpareCapacity) continue;
        spare_.push_back(std::move(message));
    }
    batch.clear();
}

void NatsBackbone::ChangeSubscriptions(const std::vector<std::pair<std::string, bool>>& changes) {
    for (const auto& change : changes) {
        const bool known = subscribed_.count(change.first) != 0;
        if (change.second == known) continue;
        if (change.second) {
            AddSubscription(change.first);
        } else {
            RemoveSubscription(change.first);
        }
    }
}

void NatsBackbone::AddSubscription(const std::string& key) {
    const std::string subject = NatsSubject(options_.prefix, key);
    auto* entry = new KeySubscription{this, key, nullptr};
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        ++liveSubscriptions_;
    }
    if (natsConnection_Subscribe(&entry->subscription, connection_, subject.c_str(), OnMessage, entry) != NATS_OK) {
        Log("nats: cannot subscribe to " + subject + ": " + nats_GetLastError(nullptr));
        delete entry;
        std::lock_guard<std::mutex> lock(stateMutex_);
        --liveSubscriptions_;
        return;
    }
    // The completion callback frees the entry once its handler is done; a
    // subscription that will not take one is given up at once, its entry
    // left (it may still be in use).
    if (natsSubscription_SetOnCompleteCB(entry->subscription, OnSubscriptionComplete, entry) != NATS_OK) {
        Log("nats: cannot watch the subscription to " + subject + ": " + nats_GetLastError(nullptr));
        natsSubscription_Destroy(entry->subscription);
        std::lock_guard<std::mutex> lock(stateMutex_);
        --liveSubscriptions_;
        return;
    }
    natsSubscription_SetPendingLimits(entry->subscription, 1 << 20, static_cast<int>(options_.maxQueuedBytes));
    subscribed_[key] = entry;
}

void NatsBackbone::RemoveSubscription(const std::string& key) {
    auto found = subscribed_.find(key);
    // The entry may be freed as soon as the unsubscribe is made.
    natsSubscription* subscription = found->second->subscription;
    subscribed_.erase(found);
    natsSubscription_Unsubscribe(subscription);
    natsSubscription_Destroy(subscription);
}

// What was queued over several turns while this thread was busy goes out
// together: consecutive entries of one key are joined into one NATS message
// while they fit in kNatsMessageBytes. Each message's lines end in line
// feeds and hold no other, so the receiver cuts them apart again.
void NatsBackbone::SendBatch(std::vector<Outgoing>& batch) {
    std::string subject, subjectKey;
    for (size_t first = 0; first < batch.size();) {
        Outgoing& message = batch[first];
        size_t next = first + 1;
        for (; next < batch.size() && batch[next].key == message.key &&
               message.lines.size() + batch[next].lines.size() <= kNatsMessageBytes;
             ++next) {
            message.lines += batch[next].lines;
            message.count += batch[next].count;
        }
        first = next;
        if (message.key != subjectKey) {
            subject = NatsSubject(options_.prefix, message.key);
            subjectKey = message.key;
        }
        Send(subject, message);
    }
}

// One NATS message, into libnats's buffer (its flusher writes it out).
void NatsBackbone::Send(const std::string& subject, const Outgoing& message) {
    const natsStatus status = natsConnection_Publish(connection_, subject.c_str(), message.lines.data(),
                                                     static_cast<int>(message.lines.size()));
    if (status == NATS_OK) {
        published_ += message.count;
        if (const uint64_t ended = refusals_.Pass()) {
            Log("nats: publishing again; " + std::to_string(ended) + " messages dropped");
        }
        return;
    }
    sendDropped_ += message.count;
    if (refusals_.Drop(message.count)) {
        Log(std::string("nats: publish refused (") + natsStatus_GetText(status) + "); dropping messages");
    }
}

}  // namespace server
}  // namespace nuvix
