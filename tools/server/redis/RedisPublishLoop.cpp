// The publish thread: sends what Publish queued, in batches (every command
// of a batch is written before the first reply is read), pings Redis when
// idle so that a lost link is found without traffic, and reconnects.
#include <hiredis/hiredis.h>

#include <chrono>

#include "tools/server/redis/RedisBackbone.h"
#include "tools/server/TakeByBytes.h"

namespace nuvix {
namespace server {

namespace {

constexpr size_t kBatchMessages = 512;
constexpr size_t kBatchBytes = 256 * 1024;
constexpr auto kIdlePing = std::chrono::seconds(1);
// The most bytes of lines put into one Redis message.
constexpr size_t kPayloadBytes = 64 * 1024;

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
        if (!SendBatch(batch) && !stopping_) PublishLinkLost(batch.size());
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
    TakeByBytes(outgoing_, outgoingBytes_, batch, kBatchBytes,
                [](const BackboneMessage& m) { return m.key.size() + m.line.size(); }, kBatchMessages);
    return true;
}

// Consecutive messages of one key travel as one Redis message: their lines
// end in line feeds and hold no other, so the receiver cuts them apart
// again. That keeps Redis from being the limit of a fast publisher.
bool RedisBackbone::SendBatch(std::vector<BackboneMessage>& batch) {
    const char* command = sharded_ ? "SPUBLISH" : "PUBLISH";
    if (batch.empty()) {
        const char* ping = "PING";
        const size_t length = 4;
        RedisReplyPtr reply;
        return publishLink_.Append(1, &ping, &length) && publishLink_.WaitReply(&reply);
    }
    std::vector<size_t> runs;  // messages per Redis message
    std::string channel, payload;
    for (size_t i = 0; i < batch.size();) {
        const std::string& key = batch[i].key;
        payload.assign(batch[i].line);
        size_t end = i + 1;
        while (end < batch.size() && batch[end].key == key && payload.size() + batch[end].line.size() <= kPayloadBytes) {
            payload.append(batch[end++].line);
        }
        channel.assign(options_.prefix).append(key);
        if (!publishLink_.Append(command, channel, payload)) return false;
        runs.push_back(end - i);
        i = end;
    }
    if (!publishLink_.Flush()) return false;
    for (size_t count : runs) {
        RedisReplyPtr reply;
        if (!publishLink_.WaitReply(&reply)) return false;
        if (reply != nullptr && reply->type == REDIS_REPLY_ERROR) {
            sendDropped_ += count;
            Log("redis: " + std::string(command) + " refused: " + std::string(reply->str, reply->len));
        } else {
            published_ += count;
        }
    }
    return true;
}

// The messages of the batch may or may not have reached Redis (a link that
// stalled may still deliver them later): they are not sent again (at most
// once), and the log says they may have been lost, not that they were. What still waits is delivered locally, in order,
// before anything published later.
void RedisBackbone::PublishLinkLost(size_t inFlight) {
    sendDropped_ += inFlight;
    Log("redis: publish link to " + Address() + " lost (" + publishLink_.Error() + "); " +
        std::to_string(inFlight) + " messages in flight may have been lost; serving local subscribers directly");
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
    if (!Reopen(publishLink_, &publishFd_)) return false;
    Log("redis: publish link to " + Address() + " back");
    std::lock_guard<std::mutex> lock(outMutex_);
    publishLinkUp_ = true;
    return true;
}

}  // namespace server
}  // namespace nuvix
