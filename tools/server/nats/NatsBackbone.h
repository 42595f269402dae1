// The message backbone over a NATS cluster (libnats), for several servers
// each connected to a node of one cluster. Each backbone key is one NATS
// subject (NatsSubjects.h); a NATS message holds one or more whole lines of
// its key, each ended by its only line feed.
//
// One NATS connection per server, opened with NoEcho: NATS hands a message
// to every other server subscribed to its subject but never back to this
// one, which gives it to its own subscribers directly
// (ReturnsOwnMessages is false). All publishing goes through that one
// connection, from one thread, so the lines of a block message stay in
// order.
//
// The server's loop never waits for NATS. Publish, Subscribe and
// Unsubscribe only queue: Publish packs consecutive lines of one key, up to
// kNatsMessageBytes, into what becomes one NATS message, and at the end of
// the loop's turn hands them into a bounded queue (a message that does not
// fit is dropped and counted); the publish thread hands the queue to
// libnats and keeps the subscriptions in step. Messages from
// NATS arrive on libnats's delivery thread, are checked line by line and go
// into a bounded queue that makes WakeFd readable. Delivery is at most once.
//
// Failover is libnats's: given the URLs of several nodes, it reconnects to
// another when its node is lost (closed, or silent for one to two ping
// intervals), re-sends the subscriptions, and sends what was published
// meanwhile (up to maxQueuedBytes) once it is back.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/server/BackboneInbox.h"
#include "tools/server/DropRun.h"
#include "tools/server/MessageBackbone.h"
#include "tools/server/ServerSettings.h"

namespace nuvix {
namespace server {

// The most bytes of lines packed into one NATS message (a longer line goes
// alone): measured, larger messages gained nothing and cost latency.
constexpr size_t kNatsMessageBytes = 4096;

struct NatsBackboneOptions {
    std::vector<std::string> urls;      // "nats://host:port" of one cluster's nodes, tried in this order
    std::string prefix = "nuvix";       // first token of every subject
    int pingMs = 1000;                  // a node silent for one to two of these counts as lost
    int connectTimeoutMs = 2000;
    int reconnectWaitMs = 250;          // before trying a node again that was just tried
    size_t maxQueuedBytes = 8u << 20;   // each way: to NATS and from NATS
    size_t maxLineBytes = kMaxLineBytes;  // longer lines from NATS are dropped
    // What one TakeIncoming hands over, at most: as much as one client may
    // bring in a turn. A server that takes less from NATS in a turn than
    // the publishing server reads from its publisher falls behind it, and
    // its queue from NATS fills (at 64 KiB: 4-8 % of the lines dropped
    // with 30 subscribers, batched).
    size_t takeBytes = kReadChunkBytes * kReadChunksPerTurn;
    // Receives one log line per event, from any of the backbone's threads.
    std::function<void(const std::string&)> log;
};

// Counters since Start, readable from any thread.
struct NatsBackboneStats {
    uint64_t published = 0;       // lines handed to libnats
    uint64_t sendDropped = 0;     // queue full, or refused by libnats
    uint64_t received = 0;        // lines (or unended tails) from NATS
    uint64_t receiveDropped = 0;  // of those: queue full, too long, unended, not of their key
    uint64_t reconnects = 0;
};

class NatsBackbone : public MessageBackbone {
public:
    explicit NatsBackbone(NatsBackboneOptions options);
    ~NatsBackbone() override;
    NatsBackbone(const NatsBackbone&) = delete;
    NatsBackbone& operator=(const NatsBackbone&) = delete;

    // Connects and starts the publish thread; on failure *error says why
    // ("cannot reach NATS at nats://127.0.0.1:4222: ...").
    bool Start(std::string* error);
    // Ends the thread and the connection; also called by the destructor.
    void Stop();
    NatsBackboneStats Stats() const;
    // The node connected to now ("" while reconnecting).
    std::string ConnectedUrl() const;

    // Publish stages on the loop's thread, without a lock; EndOfTurn (or a
    // full stage) hands the staged lines to the publish thread.
    void Publish(const std::string& key, std::string line) override;
    // The same for a line the caller keeps: copied straight into the stage.
    void PublishBytes(const std::string& key, const char* line, size_t length) override;
    // A run of lines the server has fanned out: copied into the stage in
    // pieces of whole lines of up to kNatsMessageBytes, not line by line.
    void PublishLines(const std::string& key, const char* lines, size_t length, uint64_t count) override;
    void EndOfTurn() override;
    void Subscribe(const std::string& key) override;
    void Unsubscribe(const std::string& key) override;
    int WakeFd() const override { return inbox_.WakeFd(); }
    void TakeIncoming(std::vector<BackboneMessage>& out) override { inbox_.Take(out); }
    bool ReturnsOwnMessages() const override { return false; }
    BackboneStatus Status() const override;

private:
    // Consecutive lines of one key waiting to be published, up to
    // kNatsMessageBytes of them (or one longer line).
    struct Outgoing {
        std::string key;
        std::string lines;
        uint64_t count;
    };

    // At most this many spent messages are kept for reuse, none whose
    // buffer grew past twice a packed message (a long line's).
    static constexpr size_t kSpareMessages = 256;
    static constexpr size_t kSpareCapacity = 2 * kNatsMessageBytes;

    // What libnats calls back with for one subscribed key; freed once
    // libnats says the subscription's handler will not run again.
    struct KeySubscription {
        NatsBackbone* owner;
        std::string key;
        natsSubscription* subscription = nullptr;
    };

    // Start, Stop and the loop's side (NatsBackbone.cpp).
    bool JoinStaged(const std::string& key, const char* line, size_t length);
    void StageNew(const std::string& key, std::string line, uint64_t count = 1);
    void StageCopy(const std::string& key, const char* line, size_t length, uint64_t count = 1);
    void Staged(size_t bytes);
    void HandOver();
    bool MakeOptions(natsOptions** options) const;
    void EndSubscriptions();
    void Log(const std::string& line) const;
    std::string Urls() const;
    // The publish thread (NatsPublishLoop.cpp).
    void PublishLoop();
    bool TakeWork(std::vector<Outgoing>& batch, std::vector<std::pair<std::string, bool>>& changes);
    void GiveBack(std::vector<Outgoing>& batch);
    void ChangeSubscriptions(const std::vector<std::pair<std::string, bool>>& changes);
    void AddSubscription(const std::string& key);
    void RemoveSubscription(const std::string& key);
    void SendBatch(std::vector<Outgoing>& batch);
    void Send(const std::string& subject, const Outgoing& message);
    // libnats's threads (NatsCallbacks.cpp).
    static void OnMessage(natsConnection* connection, natsSubscription* subscription, natsMsg* message, void* closure);
    static void OnSubscriptionComplete(void* closure);
    static void OnDisconnected(natsConnection* connection, void* closure);
    static void OnReconnected(natsConnection* connection, void* closure);
    static void OnClosed(natsConnection* connection, void* closure);
    static void OnError(natsConnection* connection, natsSubscription* subscription, natsStatus status, void* closure);
    void TakeLines(const std::string& key, const char* data, size_t length);

    const NatsBackboneOptions options_;
    natsOptions* natsOptions_ = nullptr;
    natsConnection* connection_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread publishThread_;
    BackboneInbox inbox_;

    std::vector<Outgoing> staged_;  // the loop's thread only
    size_t stagedBytes_ = 0;
    // Messages the publish thread is done with, their buffers kept: the
    // loop packs new lines into them, so that a buffer is not allocated on
    // one thread and freed on the other (which made the two wait for each
    // other on the allocator's lock, for every 4 KiB of lines).
    std::vector<Outgoing> loopSpare_;  // the loop's thread only

    mutable std::mutex outMutex_;  // guards the fields below
    std::condition_variable outReady_;
    std::deque<Outgoing> outgoing_;
    size_t outgoingBytes_ = 0;
    DropRun outDrops_;
    std::vector<Outgoing> spare_;  // given back by the publish thread, taken by HandOver
    std::vector<std::pair<std::string, bool>> changes_;  // (key, subscribe) not yet made

    std::map<std::string, KeySubscription*> subscribed_;  // publish thread, then Stop
    DropRun refusals_;                                    // publish thread only

    mutable std::mutex stateMutex_;  // guards the fields below
    std::condition_variable stateChanged_;
    std::string connectedUrl_;
    std::string lastUrl_;
    int liveSubscriptions_ = 0;  // KeySubscriptions not yet freed
    bool closed_ = false;

    std::atomic<uint64_t> published_{0}, sendDropped_{0}, received_{0}, receiveDropped_{0}, reconnects_{0};
};

}  // namespace server
}  // namespace nuvix
