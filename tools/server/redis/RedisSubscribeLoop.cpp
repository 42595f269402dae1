// The subscribe thread: keeps the Redis subscriptions in step with the keys
// the server's clients want, queues each message that arrives for the
// server's loop, and after a lost link reconnects and subscribes again to
// every key still wanted.
#include <hiredis/hiredis.h>
#include <poll.h>

#include <cstring>

#include "protocol/LineCutter.h"
#include "tools/server/redis/RedisBackbone.h"

namespace nuvix {
namespace server {

namespace {

constexpr int kPollMs = 1000;
// More unparsed input than this is no message a server would relay.
constexpr size_t kMaxUnparsedBytes = 1u << 20;

bool IsText(const redisReply* reply, const char* text) {
    return reply->type == REDIS_REPLY_STRING && static_cast<size_t>(reply->len) == std::strlen(text) &&
           std::memcmp(reply->str, text, reply->len) == 0;
}

// A channel key names the code its line starts with ("c:" and the four
// bytes in hex), so a line cannot reach the subscribers of another channel.
bool LineFitsKey(const std::string& key, const char* line, size_t length) {
    if (key.compare(0, 2, "c:") != 0) return true;
    return length >= static_cast<size_t>(wire::kChannelCodeLength) && key == ChannelKey(line);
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
        Log("redis: subscribe link to " + Address() + " lost (" + subscribeLink_.Error() + "); reconnecting");
        Unregister(&subscribeFd_);
        subscribeLink_.Close();
        subscribed_.clear();
    }
    Unregister(&subscribeFd_);
    subscribeLink_.Close();
}

// Sends the subscription changes made since the last call, or, after a
// (re)connect, a subscription for every key wanted now.
bool RedisBackbone::SendSubscriptionChanges(bool everything) {
    std::vector<std::pair<std::string, bool>> changes;
    {
        std::lock_guard<std::mutex> lock(subMutex_);
        if (everything) {
            changes_.clear();
            for (const std::string& key : wanted_) changes.emplace_back(key, true);
        } else {
            changes.swap(changes_);
        }
    }
    const char* subscribe = sharded_ ? "SSUBSCRIBE" : "SUBSCRIBE";
    const char* unsubscribe = sharded_ ? "SUNSUBSCRIBE" : "UNSUBSCRIBE";
    std::string channel;
    bool sent = false;
    for (const auto& change : changes) {
        const bool known = subscribed_.count(change.first) != 0;
        if (change.second == known) continue;
        channel.assign(options_.prefix).append(change.first);
        if (!subscribeLink_.Append(change.second ? subscribe : unsubscribe, channel)) return false;
        if (change.second) subscribed_.insert(change.first);
        else subscribed_.erase(change.first);
        sent = true;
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
    return subscribeLink_.UnparsedBytes() <= kMaxUnparsedBytes;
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
    // One or more whole lines of the key, each checked on its own: ended by
    // a line feed, no longer than a receiver takes, of this key's channel.
    // An unfinished last line is dropped as well.
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(payload->str);
    const size_t size = static_cast<size_t>(payload->len);
    LineCutter cutter(options_.maxLineBytes);
    auto lines = MakeLineHandler([] { return false; },
                                 [this, &key](uint8_t* line, size_t length) {
                                     ++received_;
                                     const char* text = reinterpret_cast<const char*>(line);
                                     if (LineFitsKey(key, text, length)) {
                                         Deliver(BackboneMessage{key, std::string(text, length)});
                                     } else {
                                         ++receiveDropped_;
                                     }
                                 },
                                 [this] {
                                     ++received_;
                                     ++receiveDropped_;
                                 });
    if (cutter.Cut(bytes, size, lines) < size) {
        ++received_;
        ++receiveDropped_;
    }
}

}  // namespace server
}  // namespace nuvix
