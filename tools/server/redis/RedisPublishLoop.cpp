// The publish thread: sends what Publish queued (consecutive lines of one
// key already packed into one Redis message each), in batches (every
// command of a batch is written before the first reply is read, and the
// next batch before the replies to the last), pings Redis when idle so
// that a lost link is found without traffic, and reconnects.
#include <hiredis/hiredis.h>

#include <chrono>

#include "tools/server/redis/RedisBackbone.h"
#include "tools/server/TakeByBytes.h"

namespace nuvix {
namespace server {

namespace {

constexpr size_t kBatchMessages = 512;
constexpr size_t kBatchBytes = 1024 * 1024;
constexpr auto kIdlePing = std::chrono::seconds(1);

}  // namespace

// Batches overlap: the next one is written before the answers to the last
// are read, so Redis always has commands waiting while this thread reads
// answers and takes work, and the link never idles between batches.
void RedisBackbone::PublishLoop() {
    std::vector<Outgoing> batch;
    std::vector<uint64_t> unanswered, written;  // the lines of each command
    int backoffMs = options_.minBackoffMs;
    while (!stopping_) {
        if (!publishLink_.IsOpen()) {
            if (!ReopenPublishLink()) {
                PauseBeforeRetry(&backoffMs);
                continue;
            }
            backoffMs = options_.minBackoffMs;
        }
        if (!WaitForWork(batch, unanswered.empty())) continue;
        bool up;
        if (batch.empty() && unanswered.empty()) {
            up = Ping();
        } else {
            written.clear();
            up = WriteBatch(batch, written) && ReadAnswers(unanswered);
            unanswered.swap(written);
        }
        batch.clear();
        if (!up) {
            uint64_t inFlight = 0;
            for (uint64_t lines : unanswered) inFlight += lines;
            for (uint64_t lines : written) inFlight += lines;
            unanswered.clear();
            written.clear();
            if (!stopping_) PublishLinkLost(inFlight);
        }
    }
    Unregister(&publishFd_);
    publishLink_.Close();
}

// Takes the next batch, waiting for one when wait is set; true with an
// empty batch when there is none (after a second of waiting: time for a
// ping), false when stopping.
bool RedisBackbone::WaitForWork(std::vector<Outgoing>& batch, bool wait) {
    std::unique_lock<std::mutex> lock(outMutex_);
    if (wait) outReady_.wait_for(lock, kIdlePing, [this] { return stopping_ || !outgoing_.empty(); });
    if (stopping_) return false;
    TakeByBytes(outgoing_, outgoingBytes_, batch, kBatchBytes,
                [](const Outgoing& m) { return m.key.size() + m.lines.size(); }, kBatchMessages);
    return true;
}

bool RedisBackbone::Ping() {
    const char* ping = "PING";
    const size_t length = 4;
    RedisReplyPtr reply;
    return publishLink_.Append(1, &ping, &length) && publishLink_.WaitReply(&reply);
}

// One PUBLISH per packed message, all written at once; the lines of each
// go to *written (also those of a batch the link broke under: they may
// have reached Redis). Packed lines end in line feeds and hold no other,
// so the receiver cuts them apart again; that keeps Redis from being the
// limit of a fast publisher.
bool RedisBackbone::WriteBatch(const std::vector<Outgoing>& batch, std::vector<uint64_t>& written) {
    if (batch.empty()) return true;
    std::vector<std::string> channels;
    channels.reserve(batch.size());
    std::vector<RedisConnection::TwoArguments> commands;
    commands.reserve(batch.size());
    for (const Outgoing& message : batch) {
        written.push_back(message.count);
        channels.push_back(options_.prefix + message.key);
        commands.push_back({&channels.back(), &message.lines});
    }
    return publishLink_.WriteCommands(sharded_ ? "SPUBLISH" : "PUBLISH", commands);
}

// Reads the answers to the commands written before, in order; a refusal
// counts their lines as dropped.
bool RedisBackbone::ReadAnswers(const std::vector<uint64_t>& unanswered) {
    for (uint64_t lines : unanswered) {
        RedisReplyPtr reply;
        if (!publishLink_.WaitReply(&reply)) return false;
        if (reply != nullptr && reply->type == REDIS_REPLY_ERROR) {
            sendDropped_ += lines;
            Log("redis: " + std::string(sharded_ ? "SPUBLISH" : "PUBLISH") +
                " refused: " + std::string(reply->str, reply->len));
        } else {
            published_ += lines;
        }
    }
    return true;
}

// The messages of the batch may or may not have reached Redis (a link that
// stalled may still deliver them later): they are not sent again (at most
// once), and the log says they may have been lost, not that they were. What still waits is delivered locally, in order,
// before anything published later.
void RedisBackbone::PublishLinkLost(uint64_t inFlight) {
    sendDropped_ += inFlight;
    Log("redis: publish link to " + Address() + " lost (" + publishLink_.Error() + "); " +
        std::to_string(inFlight) + " messages in flight may have been lost; serving local subscribers directly");
    Unregister(&publishFd_);
    publishLink_.Close();
    std::lock_guard<std::mutex> lock(outMutex_);
    publishLinkUp_ = false;
    for (Outgoing& message : outgoing_) {
        loopedBack_ += message.count;
        Deliver(BackboneMessage{message.key, std::move(message.lines)}, message.count);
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
