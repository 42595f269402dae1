// The publish thread: sends what Publish queued, in batches (every command
// of a batch is written before the first reply is read), pings Redis when
// idle so that a lost link is found without traffic, and reconnects.
#include <hiredis/hiredis.h>

#include <chrono>

#include "tools/server/redis/RedisBackbone.h"

namespace nuvix {
namespace server {

namespace {

constexpr size_t kBatchMessages = 512;
constexpr size_t kBatchBytes = 256 * 1024;
constexpr auto kIdlePing = std::chrono::seconds(1);

}  // namespace

void RedisBackbone::PublishLoop() {
    std::vector<BackboneMessage> batch;
    int backoffMs = options_.minBackoffMs;
    while (!stopping_) {
        if (!publishLink_.IsOpen()) {
            if (!ReopenPublishLink()) {
                PauseBeforeRetry(&backoffMs);
                continue;
            }
            backoffMs = options_.minBackoffMs;
        }
        if (!WaitForWork(batch)) continue;
        if (!SendBatch(batch)) PublishLinkLost(batch.size());
        batch.clear();
    }
    Unregister(&publishFd_);
    publishLink_.Close();
}

// Takes the next batch; true with an empty batch when the link has been
// idle long enough for a ping, false when stopping.
bool RedisBackbone::WaitForWork(std::vector<BackboneMessage>& batch) {
    std::unique_lock<std::mutex> lock(outMutex_);
    outReady_.wait_for(lock, kIdlePing, [this] { return stopping_ || !outgoing_.empty(); });
    if (stopping_) return false;
    size_t bytes = 0;
    while (!outgoing_.empty() && batch.size() < kBatchMessages && bytes < kBatchBytes) {
        BackboneMessage& next = outgoing_.front();
        const size_t size = next.key.size() + next.line.size();
        bytes += size;
        outgoingBytes_ -= size;
        batch.push_back(std::move(next));
        outgoing_.pop_front();
    }
    return true;
}

bool RedisBackbone::SendBatch(std::vector<BackboneMessage>& batch) {
    const char* command = sharded_ ? "SPUBLISH" : "PUBLISH";
    if (batch.empty()) {
        const char* ping = "PING";
        const size_t length = 4;
        if (!publishLink_.Append(1, &ping, &length)) return false;
    }
    std::string channel;
    for (const BackboneMessage& message : batch) {
        channel.assign(options_.prefix).append(message.key);
        if (!publishLink_.Append(command, channel, message.line)) return false;
    }
    if (!publishLink_.Flush()) return false;
    const size_t replies = batch.empty() ? 1 : batch.size();
    for (size_t i = 0; i < replies; ++i) {
        RedisReplyPtr reply;
        if (!publishLink_.WaitReply(&reply)) return false;
        if (reply != nullptr && reply->type == REDIS_REPLY_ERROR) {
            ++sendDropped_;
            Log("redis: " + std::string(command) + " refused: " + std::string(reply->str, reply->len));
        } else if (!batch.empty()) {
            ++published_;
        }
    }
    return true;
}

// The messages of the batch may or may not have reached Redis: they are
// given up (at most once). What still waits is delivered locally, in order,
// before anything published later.
void RedisBackbone::PublishLinkLost(size_t inFlight) {
    sendDropped_ += inFlight;
    Log("redis: publish link to " + Address() + " lost (" + publishLink_.Error() + "); " +
        std::to_string(inFlight) + " messages in flight dropped; serving local subscribers directly");
    Unregister(&publishFd_);
    publishLink_.Close();
    std::lock_guard<std::mutex> lock(outMutex_);
    publishLinkUp_ = false;
    for (BackboneMessage& message : outgoing_) {
        ++loopedBack_;
        Deliver(std::move(message));
    }
    outgoing_.clear();
    outgoingBytes_ = 0;
}

bool RedisBackbone::ReopenPublishLink() {
    std::string error;
    if (!publishLink_.Open(options_.host, options_.port, options_.connectTimeoutMs, options_.ioTimeoutMs, &error)) {
        return false;
    }
    if (!Register(&publishFd_, publishLink_.Fd())) {
        publishLink_.Close();
        return false;
    }
    ++reconnects_;
    Log("redis: publish link to " + Address() + " back");
    std::lock_guard<std::mutex> lock(outMutex_);
    publishLinkUp_ = true;
    return true;
}

}  // namespace server
}  // namespace nuvix
