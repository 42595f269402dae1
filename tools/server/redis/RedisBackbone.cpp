/*
 * Moves published lines from the server's loop to the publish thread and keeps the set of wanted
 * subscriptions for the subscribe thread. A line is packed into staged_ without a lock, then
 * HandOver moves the stage into outgoing_ under outMutex_, or into inbox_ while the publish link
 * is down. Subscribe and Unsubscribe only edit sets under subMutex_ and signal a pipe. The threads
 * exist only once Start has reached Redis on both links, and Stop sets stopping_ first, then wakes
 * each kind of wait before it joins them.
 */
#include "tools/server/redis/RedisBackbone.h"
#include "tools/server/SameKey.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace nuvix {
namespace server {

namespace {

// Publish hands what it packed to the publish thread once this much waits
// (and at the end of every turn of the loop).
constexpr size_t kStageBytes = 256 * 1024;

}  // namespace

RedisBackbone::RedisBackbone(RedisBackboneOptions options)
    : options_(std::move(options)),
      inbox_("redis: queue from Redis", options_.maxQueuedBytes, options_.takeBytes,
             [this](const std::string& line) { Log(line); }) {}

// Destroying a std::thread that is still joinable would end the process.
RedisBackbone::~RedisBackbone() { Stop(); }

bool RedisBackbone::Start(std::string* error) {
    if (!inbox_.Open(error)) return false;
    if (!subscribeWake_.Open()) {
        *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    std::string reason;
    bool reached = OpenLink(publishLink_, &reason) && OpenLink(subscribeLink_, &reason);
    if (reached) {
        // Both threads start after this, so sharded_ needs no lock. Handshake left the link's
        // error empty, so a text found next means the link failed, not that Redis lacks the
        // command.
        sharded_ = options_.allowSharded && SupportsShardedPubSub(publishLink_);
        reason = publishLink_.Error();
        reached = reason.empty();
    }
    if (!reached) {
        *error = "cannot reach Redis at " + Address() + ": " + reason;
        publishLink_.Close();
        subscribeLink_.Close();
        return false;
    }
    publishFd_ = publishLink_.Fd();
    subscribeFd_ = subscribeLink_.Fd();
    publishLinkUp_ = true;
    Log("redis: connected to " + Address() + " (" + (sharded_ ? "sharded" : "classic") + " pub/sub, prefix \"" +
        options_.prefix + "\")");
    publishThread_ = std::thread([this] { PublishLoop(); });
    subscribeThread_ = std::thread([this] { SubscribeLoop(); });
    return true;
}

void RedisBackbone::Stop() {
    {
        // Setting the flag under stopMutex_ keeps PauseBeforeRetry from missing the notify between
        // its check and its sleep.
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    {
        // The empty critical section does the same for a waiter on outReady_: once the lock is
        // had, that waiter is either asleep, and gets the notify, or will still see stopping_.
        std::lock_guard<std::mutex> lock(outMutex_);
    }
    outReady_.notify_all();
    subscribeWake_.Signal();
    {
        // A thread blocked on a silent Redis returns at once.
        std::lock_guard<std::mutex> lock(fdMutex_);
        // shutdown, not close: the descriptor stays with its link, so its number cannot be reused
        // while the owning thread is in a call on it.
        if (publishFd_ >= 0) shutdown(publishFd_, SHUT_RDWR);
        if (subscribeFd_ >= 0) shutdown(subscribeFd_, SHUT_RDWR);
    }
    if (publishThread_.joinable()) publishThread_.join();
    if (subscribeThread_.joinable()) subscribeThread_.join();
}

RedisBackboneStats RedisBackbone::Stats() const {
    RedisBackboneStats stats;
    stats.published = published_;
    stats.sendDropped = sendDropped_;
    stats.loopedBack = loopedBack_;
    stats.received = received_;
    stats.receiveDropped = receiveDropped_;
    stats.oversized = oversized_;
    stats.reconnects = reconnects_;
    return stats;
}

BackboneStatus RedisBackbone::Status() const {
    BackboneStatus status;
    status.kind = "redis";
    status.published = published_;
    status.received = received_;
    status.sendDropped = sendDropped_;
    status.receiveDropped = receiveDropped_;
    status.reconnects = reconnects_;
    status.incomingBytes = inbox_.Bytes();
    std::lock_guard<std::mutex> lock(outMutex_);
    status.connected = publishLinkUp_;
    status.outgoingBytes = outgoingBytes_;
    return status;
}

// Whether a line of length bytes on key joins the last staged message: the
// same key, and room for it.
bool RedisBackbone::ExtendsStage(const std::string& key, size_t length) const {
    // Only the last staged message is looked at, which keeps lines in order across keys. With
    // 65,530 bytes in it, a line of 6 still joins (65,536) and one of 7 starts the next message.
    return !staged_.empty() && staged_.back().lines.size() + length <= kRedisMessageBytes &&
           SameKey(staged_.back().key, key);
}

void RedisBackbone::Publish(const std::string& key, std::string line) {
    if (ExtendsStage(key, line.size())) {
        PublishBytes(key, line.data(), line.size());
        return;
    }
    // Counted before the move, which may leave line empty.
    stagedBytes_ += key.size() + line.size();
    staged_.push_back(Outgoing{key, std::move(line), 1});
    if (stagedBytes_ >= kStageBytes) HandOver();
}

void RedisBackbone::PublishBytes(const std::string& key, const char* line, size_t length) {
    if (ExtendsStage(key, length)) {
        staged_.back().lines.append(line, length);
        ++staged_.back().count;
        stagedBytes_ += length;
    } else {
        staged_.push_back(Outgoing{key, std::string(line, length), 1});
        stagedBytes_ += key.size() + length;
    }
    if (stagedBytes_ >= kStageBytes) HandOver();
}

void RedisBackbone::EndOfTurn() {
    if (!staged_.empty()) HandOver();
}

// One lock for all that was staged. While the publish link is down the
// messages go straight to the loop, after what waited when it broke.
void RedisBackbone::HandOver() {
    std::lock_guard<std::mutex> lock(outMutex_);
    const bool wasEmpty = outgoing_.empty();
    for (Outgoing& message : staged_) {
        if (!publishLinkUp_) {
            loopedBack_ += message.count;
            Deliver(BackboneMessage{message.key, std::move(message.lines)}, message.count);
            continue;
        }
        const size_t size = message.key.size() + message.lines.size();
        // Drops are decided message by message: at a limit of 1,000 bytes with 900 waiting, one of
        // 150 is dropped and a following one of 80 is still queued, which also ends the run.
        if (outgoingBytes_ + size > options_.maxQueuedBytes) {
            sendDropped_ += message.count;
            if (sendDrops_.Drop(message.count)) {
                Log("redis: queue to Redis full (" + std::to_string(outgoingBytes_) + " bytes); dropping messages");
            }
            continue;
        }
        if (const uint64_t dropped = sendDrops_.Pass()) {
            Log("redis: queue to Redis accepts again; " + std::to_string(dropped) + " messages dropped");
        }
        outgoingBytes_ += size;
        outgoing_.push_back(std::move(message));
    }
    staged_.clear();
    stagedBytes_ = 0;
    if (wasEmpty && !outgoing_.empty()) outReady_.notify_one();
}

// Keys are a set, not a count: a second Subscribe for the same key changes nothing, and one
// Unsubscribe undoes them all.
void RedisBackbone::Subscribe(const std::string& key) {
    {
        std::lock_guard<std::mutex> lock(subMutex_);
        wanted_.insert(key);
        NoteChange(key);
    }
    subscribeWake_.Signal();
}

void RedisBackbone::Unsubscribe(const std::string& key) {
    {
        std::lock_guard<std::mutex> lock(subMutex_);
        wanted_.erase(key);
        NoteChange(key);
    }
    subscribeWake_.Signal();
}

// Under subMutex_: a key is pending while its wanted state differs from
// what Redis was last told.
void RedisBackbone::NoteChange(const std::string& key) {
    // Subscribe followed by Unsubscribe before anything is sent leaves both sides false, so the
    // key drops out and Redis hears nothing of it.
    if ((wanted_.count(key) != 0) == (subscribed_.count(key) != 0)) {
        changes_.erase(key);
    } else {
        changes_.insert(key);
    }
}

size_t RedisBackbone::PendingChangesForTesting() {
    std::lock_guard<std::mutex> lock(subMutex_);
    return changes_.size();
}

// HandOver calls this with outMutex_ held, so nothing in it may take that lock.
void RedisBackbone::Deliver(BackboneMessage message, uint64_t lines) {
    if (!inbox_.Deliver(std::move(message), lines)) receiveDropped_ += lines;
}

bool RedisBackbone::OpenLink(RedisConnection& link, std::string* error) {
    return link.Open(options_.host, options_.port, options_.connectTimeoutMs, options_.ioTimeoutMs, error);
}

// The socket is registered before the wait for the PING answer: a Redis
// that accepts connections but does not answer (a stopped process) must not
// hold up Stop for the whole I/O timeout.
bool RedisBackbone::Reopen(RedisConnection& link, int* slot) {
    std::string error;
    if (!link.Connect(options_.host, options_.port, options_.connectTimeoutMs, options_.ioTimeoutMs, &error)) {
        return false;
    }
    if (!Register(slot, link.Fd())) {
        link.Close();
        return false;
    }
    if (!link.Handshake(&error)) {
        // Before Close, so that Stop cannot shut down a descriptor number that has since been
        // given to something else.
        Unregister(slot);
        link.Close();
        return false;
    }
    ++reconnects_;
    return true;
}

// Starting from 50 ms with a 2000 ms cap, the pauses run 50, 100, 200, 400, 800, 1600, then 2000;
// a stop ends one early and returns false.
bool RedisBackbone::PauseBeforeRetry(int* backoffMs) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopSignal_.wait_for(lock, std::chrono::milliseconds(*backoffMs), [this] { return stopping_.load(); });
    *backoffMs = std::min(*backoffMs * 2, options_.maxBackoffMs);
    return !stopping_;
}

// Stop sets stopping_ before it takes fdMutex_, so either the flag is seen here or Stop finds the
// new descriptor; no socket slips between.
bool RedisBackbone::Register(int* slot, int fd) {
    std::lock_guard<std::mutex> lock(fdMutex_);
    if (stopping_) return false;
    *slot = fd;
    return true;
}

void RedisBackbone::Unregister(int* slot) {
    std::lock_guard<std::mutex> lock(fdMutex_);
    *slot = -1;
}

// HandOver logs while holding outMutex_, so a log callback that called Status would deadlock.
void RedisBackbone::Log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::string RedisBackbone::Address() const {
    const bool v6 = options_.host.find(':') != std::string::npos;
    return (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(options_.port);
}

}  // namespace server
}  // namespace nuvix
