// The subscribe thread: keeps the Redis subscriptions in step with the keys
// the server's clients want, queues each message that arrives for the
// server's loop, and after a lost link reconnects and subscribes again to
// every key still wanted.
#include <hiredis/hiredis.h>
#include <poll.h>

#include <cstring>

#include "tools/server/BackboneLines.h"
#include "tools/server/redis/RedisBackbone.h"

namespace nuvix {
namespace server {

namespace {

constexpr int kPollMs = 1000;
// A server sends at most kRedisMessageBytes of lines in one Redis message
// (or one longer line); a message over this came from someone else and is
// dropped whole.
constexpr size_t kMaxMessageBytes = 1u << 20;
// hiredis holds a reply until it is complete, so a message must be read
// whole before it can be dropped. Redis itself cuts a subscriber that has
// 32 MiB waiting (its default client-output-buffer-limit for pub/sub), so
// only a reply larger than any Redis sends makes us cut the link.
constexpr size_t kMaxUnparsedBytes = 64u << 20;

bool IsText(const redisReply* reply, const char* text) {
    return reply->type == REDIS_REPLY_STRING && static_cast<size_t>(reply->len) == std::strlen(text) &&
           std::memcmp(reply->str, text, reply->len) == 0;
}

// A name from Redis fit for a log line.
std::string Shown(const std::string& text) {
    std::string shown = text.substr(0, 120);
    for (char& c : shown) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return shown;
}

}  // namespace

void RedisBackbone::SubscribeLoop() {
    int backoffMs = options_.minBackoffMs;
    bool everything = true;  // after a (re)connect: every wanted key
    bool reconnected = false;
    while (!stopping_) {
        if (!subscribeLink_.IsOpen()) {
            if (!Reopen(subscribeLink_, &subscribeFd_)) {
                PauseBeforeRetry(&backoffMs);
                continue;
            }
            backoffMs = options_.minBackoffMs;
            everything = reconnected = true;
        }
        if (SendSubscriptionChanges(everything)) {
            if (reconnected) {
                Log("redis: subscribe link to " + Address() + " back; " + std::to_string(subscribed_.size()) +
                    " keys subscribed again");
            }
            everything = reconnected = false;
            if (ReadMessages()) continue;
        }
        if (stopping_) break;
        const std::string why = !linkProblem_.empty() ? linkProblem_ : subscribeLink_.Error();
        Log("redis: subscribe link to " + Address() + " lost (" + why + "); reconnecting");
        linkProblem_.clear();
        Unregister(&subscribeFd_);
        subscribeLink_.Close();
        std::lock_guard<std::mutex> lock(subMutex_);
        subscribed_.clear();
    }
    Unregister(&subscribeFd_);
    subscribeLink_.Close();
}

// Sends the subscription changes made since the last call, or, after a
// (re)connect, a subscription for every key wanted now. The commands are
// only queued under the lock; they are written after it.
bool RedisBackbone::SendSubscriptionChanges(bool everything) {
    const char* subscribe = sharded_ ? "SSUBSCRIBE" : "SUBSCRIBE";
    const char* unsubscribe = sharded_ ? "SUNSUBSCRIBE" : "UNSUBSCRIBE";
    std::string channel;
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(subMutex_);
        std::set<std::string> changes;
        changes.swap(changes_);
        const std::set<std::string>& keys = everything ? wanted_ : changes;
        for (const std::string& key : keys) {
            const bool want = wanted_.count(key) != 0;
            if (want == (subscribed_.count(key) != 0)) continue;
            channel.assign(options_.prefix).append(key);
            if (!subscribeLink_.Append(want ? subscribe : unsubscribe, channel)) return false;
            if (want) subscribed_.insert(key);
            else subscribed_.erase(key);
            sent = true;
        }
    }
    return !sent || subscribeLink_.Flush();
}

// Waits (briefly) for input from Redis or a wake-up, and hands every
// complete message to the incoming queue.
bool RedisBackbone::ReadMessages() {
    pollfd fds[2] = {{subscribeLink_.Fd(), POLLIN, 0}, {subscribeWake_.ReadFd(), POLLIN, 0}};
    if (poll(fds, 2, kPollMs) <= 0) return true;
    if (fds[1].revents != 0) subscribeWake_.Drain();
    if (fds[0].revents == 0) return true;
    if (!subscribeLink_.ReadAvailable()) return false;
    for (;;) {
        RedisReplyPtr reply;
        if (!subscribeLink_.NextReply(&reply)) return false;
        if (reply == nullptr) break;
        HandleSubscribeReply(*reply);
    }
    if (subscribeLink_.UnparsedBytes() <= kMaxUnparsedBytes) return true;
    linkProblem_ = "a reply from Redis of over " + std::to_string(kMaxUnparsedBytes) + " bytes";
    return false;
}

// A message is ["message" | "smessage", channel, payload]; the answers to
// our own (un)subscribe commands need nothing.
void RedisBackbone::HandleSubscribeReply(const redisReply& reply) {
    if (reply.type == REDIS_REPLY_ERROR) {
        Log("redis: subscribe link: " + std::string(reply.str, reply.len));
        return;
    }
    if (reply.type != REDIS_REPLY_ARRAY || reply.elements != 3) return;
    const redisReply* kind = reply.element[0];
    const redisReply* channel = reply.element[1];
    const redisReply* payload = reply.element[2];
    if (!IsText(kind, "message") && !IsText(kind, "smessage")) return;
    if (channel->type != REDIS_REPLY_STRING || payload->type != REDIS_REPLY_STRING) return;
    const std::string name(channel->str, channel->len);
    if (name.compare(0, options_.prefix.size(), options_.prefix) != 0) {
        ++receiveDropped_;
        return;
    }
    const std::string key = name.substr(options_.prefix.size());
    if (static_cast<size_t>(payload->len) > kMaxMessageBytes) {
        ++oversized_;
        Log("redis: dropped a message of " + std::to_string(payload->len) + " bytes on " + Shown(name) +
            " (over the " + std::to_string(kMaxMessageBytes) + " one may hold)");
        return;
    }
    HandlePayload(key, payload->str, static_cast<size_t>(payload->len));
}

// One or more whole lines of the key, cut as every reader of the protocol
// cuts its stream and each checked on its own: no longer than a receiver
// takes, fit for this key. An unfinished last line is refused as well.
// Those that pass go to the loop together, as one message, copied in runs
// of consecutive good lines (usually one run: the whole payload).
void RedisBackbone::HandlePayload(const std::string& key, const char* payload, size_t length) {
    std::string good;
    uint64_t lines = 0;
    const char* run = payload;  // the good lines not yet copied: [run, runEnd)
    const char* runEnd = payload;
    CutKeyLines(
        key, payload, length, options_.maxLineBytes,
        [&](const char* line, size_t size) {
            ++received_;
            if (const uint64_t refused = refusedLines_.Pass()) {
                Log("redis: " + std::to_string(refused) + " lines from Redis dropped that did not fit their key");
            }
            if (line != runEnd) {
                good.append(run, static_cast<size_t>(runEnd - run));
                run = line;
            }
            runEnd = line + size;
            ++lines;
        },
        [&](size_t size) {
            ++received_;
            RefuseLine(key, size);
        });
    if (lines == 0) return;
    good.append(run, static_cast<size_t>(runEnd - run));
    Deliver(BackboneMessage{key, std::move(good)}, lines);
}

void RedisBackbone::RefuseLine(const std::string& key, size_t length) {
    ++receiveDropped_;
    if (refusedLines_.Drop()) {
        Log("redis: dropping lines from Redis that do not fit their key (the first: " + std::to_string(length) +
            " bytes on " + Shown(options_.prefix + key) + ")");
    }
}

}  // namespace server
}  // namespace nuvix
