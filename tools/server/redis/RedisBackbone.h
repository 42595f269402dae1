// The message backbone over Redis pub/sub, for several servers that share
// one Redis server. Each backbone key is one Redis channel, the prefix
// followed by the key; sharded pub/sub (SPUBLISH, SSUBSCRIBE) is used when
// the Redis server knows it, classic PUBLISH and SUBSCRIBE otherwise.
//
// The server's loop never waits for Redis. Two threads of this class do:
// the publish thread sends what Publish queued (a bounded queue; a message
// that does not fit is dropped and counted), the subscribe thread keeps the
// Redis subscriptions in step with Subscribe and Unsubscribe and queues what
// arrives, which makes WakeFd readable. Delivery is at most once. A Redis
// message holds one or more whole lines of its key (consecutive messages of
// one key share one), each ended by its only line feed.
//
// Lines cross between the threads in batches, not one by one: Publish packs
// consecutive lines of one key on the loop's thread, without a lock, into
// what becomes one Redis message, and EndOfTurn hands the packed messages
// to the publish thread under one lock; the lines of one Redis message that
// pass their checks go to the loop as one message, also under one lock.
//
// When the link to Redis breaks, each thread logs it, reconnects with a
// growing pause and, for subscriptions, subscribes again to every key still
// wanted. While the publish link is down a published message goes straight
// to this server's own incoming queue, so local subscribers keep receiving
// (it never reached Redis, so it cannot come back twice).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/server/BackboneInbox.h"
#include "tools/server/MessageBackbone.h"
#include "tools/server/ServerSettings.h"
#include "tools/server/DropRun.h"
#include "tools/server/redis/RedisConnection.h"
#include "tools/server/WakePipe.h"

namespace nuvix {
namespace server {

// The most bytes of lines packed into one Redis message (a longer line goes
// alone).
constexpr size_t kRedisMessageBytes = 64 * 1024;

struct RedisBackboneOptions {
    std::string host = "127.0.0.1";
    int port = 6379;
    std::string prefix = "nuvix:";      // in front of every key in Redis
    bool allowSharded = true;           // false: classic pub/sub even on Redis 7
    size_t maxQueuedBytes = 8u << 20;   // each way: to Redis and from Redis
    size_t maxLineBytes = kMaxLineBytes;  // longer lines from Redis are dropped
    // What one TakeIncoming hands over, at most (it takes one message more
    // when the first is longer): the server's loop takes Redis's messages
    // in turns, as it reads a client, so a burst cannot flood every
    // subscriber's queue at once. As much as one client may bring in a
    // turn: all that this server publishes comes back through Redis, so a
    // smaller share would let its own publisher fill the queue from Redis.
    size_t takeBytes = kReadChunkBytes * kReadChunksPerTurn;
    int connectTimeoutMs = 2000;
    int ioTimeoutMs = 5000;
    int minBackoffMs = 50;              // reconnect pauses double up to the maximum
    int maxBackoffMs = 2000;
    // Receives one log line per event, from any of the backbone's threads.
    std::function<void(const std::string&)> log;
};

// Counters since Start, readable from any thread.
struct RedisBackboneStats {
    uint64_t published = 0;        // lines sent to Redis
    uint64_t sendDropped = 0;      // queue full, or in flight when the link broke
    uint64_t loopedBack = 0;       // delivered locally while the publish link was down
    uint64_t received = 0;         // lines (or unended tails) taken from Redis
    uint64_t receiveDropped = 0;   // of those: queue full, too long, unended, not of their key
    uint64_t oversized = 0;        // Redis messages dropped whole for their size
    uint64_t reconnects = 0;
};

class RedisBackbone : public MessageBackbone {
public:
    explicit RedisBackbone(RedisBackboneOptions options);
    ~RedisBackbone() override;
    RedisBackbone(const RedisBackbone&) = delete;
    RedisBackbone& operator=(const RedisBackbone&) = delete;

    // Connects both links and starts the threads; on failure *error says why
    // (e.g. "cannot reach Redis at 127.0.0.1:6379: Connection refused").
    bool Start(std::string* error);
    // Ends both threads; also called by the destructor.
    void Stop();
    bool Sharded() const { return sharded_; }
    RedisBackboneStats Stats() const;
    BackboneStatus Status() const override;

    // Publish packs on the loop's thread; EndOfTurn (or a full stage)
    // hands what is packed to the publish thread.
    void Publish(const std::string& key, std::string line) override;
    void PublishBytes(const std::string& key, const char* line, size_t length) override;
    void EndOfTurn() override;
    void Subscribe(const std::string& key) override;
    void Unsubscribe(const std::string& key) override;
    int WakeFd() const override { return inbox_.WakeFd(); }
    // Takes up to takeBytes; WakeFd stays readable while more waits.
    void TakeIncoming(std::vector<BackboneMessage>& out) override { inbox_.Take(out); }

    // Subscription changes not yet sent to Redis (at most one per key).
    size_t PendingChangesForTesting();

private:
    // Consecutive lines of one key that go to Redis as one message: up to
    // kRedisMessageBytes of them, or one longer line.
    struct Outgoing {
        std::string key;
        std::string lines;
        uint64_t count;
    };

    // The loop's side.
    bool ExtendsStage(const std::string& key, size_t length) const;
    void HandOver();
    // Publish thread (RedisPublishLoop.cpp).
    void PublishLoop();
    bool WaitForWork(std::vector<Outgoing>& batch, bool wait);
    bool Ping();
    bool WriteBatch(const std::vector<Outgoing>& batch, std::vector<uint64_t>& written);
    bool ReadAnswers(const std::vector<uint64_t>& unanswered);
    void PublishLinkLost(uint64_t inFlight);
    bool ReopenPublishLink();
    // Subscribe thread (RedisSubscribeLoop.cpp).
    void SubscribeLoop();
    bool SendSubscriptionChanges(bool everything);
    bool ReadMessages();
    void HandleSubscribeReply(const redisReply& reply);
    void HandlePayload(const std::string& key, const char* payload, size_t length);
    void RefuseLine(const std::string& key, size_t length);
    void NoteChange(const std::string& key);
    // Both.
    bool OpenLink(RedisConnection& link, std::string* error);
    // Reconnects link and registers its socket in *slot; false (link
    // closed) when Redis is not reached or the backbone is stopping.
    bool Reopen(RedisConnection& link, int* slot);
    // Into the queue to the loop; lines is how many the message holds.
    void Deliver(BackboneMessage message, uint64_t lines);
    bool PauseBeforeRetry(int* backoffMs);
    void Log(const std::string& line) const;
    std::string Address() const;
    // Registers a link's socket so that Stop can cut a wait short; false
    // (and nothing registered) once stopping.
    bool Register(int* slot, int fd);
    void Unregister(int* slot);

    const RedisBackboneOptions options_;
    bool sharded_ = false;  // set by Start, read only afterwards
    std::mutex stopMutex_;           // with stopSignal_: cuts the pauses short
    std::condition_variable stopSignal_;
    std::atomic<bool> stopping_{false};
    std::thread publishThread_;
    std::thread subscribeThread_;
    RedisConnection publishLink_;    // publish thread only, after Start
    RedisConnection subscribeLink_;  // subscribe thread only, after Start

    std::mutex fdMutex_;             // guards both fds below
    int publishFd_ = -1;
    int subscribeFd_ = -1;

    std::vector<Outgoing> staged_;   // the loop's thread only
    size_t stagedBytes_ = 0;

    mutable std::mutex outMutex_;    // guards the fields below; taken before the inbox's
    std::condition_variable outReady_;
    std::deque<Outgoing> outgoing_;
    size_t outgoingBytes_ = 0;
    bool publishLinkUp_ = false;
    DropRun sendDrops_;

    // The keys wanted and the keys subscribed in Redis; a change to send
    // is a key where the two differ, so however fast clients come and go
    // while Redis is slow, what waits is bounded by the keys.
    std::mutex subMutex_;            // guards the three fields below
    std::set<std::string> wanted_;   // keys with a local subscriber
    std::set<std::string> subscribed_;  // as last sent to Redis; changed by the subscribe thread
    std::set<std::string> changes_;  // keys whose wanted state is not yet sent
    WakePipe subscribeWake_;         // Subscribe/Unsubscribe/Stop -> subscribe thread
    DropRun refusedLines_;           // subscribe thread only
    std::string linkProblem_;        // subscribe thread only: why it cut the link itself

    BackboneInbox inbox_;            // -> the server's loop

    std::atomic<uint64_t> published_{0}, sendDropped_{0}, loopedBack_{0}, received_{0}, receiveDropped_{0},
        oversized_{0}, reconnects_{0};
};

}  // namespace server
}  // namespace nuvix
