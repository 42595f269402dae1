#include "tools/server/redis/RedisBackbone.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace nuvix {
namespace server {

RedisBackbone::RedisBackbone(RedisBackboneOptions options) : options_(std::move(options)) {}

RedisBackbone::~RedisBackbone() { Stop(); }

bool RedisBackbone::Start(std::string* error) {
    if (!incomingWake_.Open() || !subscribeWake_.Open()) {
        *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    std::string reason;
    bool reached = OpenLink(publishLink_, &reason) && OpenLink(subscribeLink_, &reason);
    if (reached) {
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
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    {
        std::lock_guard<std::mutex> lock(outMutex_);
    }
    outReady_.notify_all();
    subscribeWake_.Signal();
    {
        // A thread blocked on a silent Redis returns at once.
        std::lock_guard<std::mutex> lock(fdMutex_);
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
    std::lock_guard<std::mutex> outLock(outMutex_);
    status.connected = publishLinkUp_;
    status.outgoingBytes = outgoingBytes_;
    std::lock_guard<std::mutex> inLock(inMutex_);
    status.incomingBytes = incomingBytes_;
    return status;
}

void RedisBackbone::Publish(const std::string& key, std::string line) {
    std::lock_guard<std::mutex> lock(outMutex_);
    if (!publishLinkUp_) {
        ++loopedBack_;
        Deliver(BackboneMessage{key, std::move(line)});
        return;
    }
    const size_t size = key.size() + line.size();
    if (outgoingBytes_ + size > options_.maxQueuedBytes) {
        ++sendDropped_;
        if (sendDrops_.Drop()) {
            Log("redis: queue to Redis full (" + std::to_string(outgoingBytes_) + " bytes); dropping messages");
        }
        return;
    }
    if (const uint64_t dropped = sendDrops_.Pass()) {
        Log("redis: queue to Redis accepts again; " + std::to_string(dropped) + " messages dropped");
    }
    outgoing_.push_back(BackboneMessage{key, std::move(line)});
    outgoingBytes_ += size;
    if (outgoing_.size() == 1) outReady_.notify_one();
}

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

void RedisBackbone::TakeIncoming(std::vector<BackboneMessage>& out) {
    // Drained before the queue is taken, so a message queued meanwhile
    // leaves the pipe readable for the next turn.
    incomingWake_.Drain();
    std::lock_guard<std::mutex> lock(inMutex_);
    size_t taken = 0;
    while (!incoming_.empty() && taken < options_.takeBytes) {
        BackboneMessage& next = incoming_.front();
        const size_t size = next.key.size() + next.line.size();
        taken += size;
        incomingBytes_ -= size;
        out.push_back(std::move(next));
        incoming_.pop_front();
    }
    if (!incoming_.empty()) incomingWake_.Signal();
}

void RedisBackbone::Deliver(BackboneMessage message) {
    std::lock_guard<std::mutex> lock(inMutex_);
    const size_t size = message.key.size() + message.line.size();
    if (incomingBytes_ + size > options_.maxQueuedBytes) {
        ++receiveDropped_;
        if (receiveDrops_.Drop()) {
            Log("redis: queue from Redis full (" + std::to_string(incomingBytes_) + " bytes); dropping messages");
        }
        return;
    }
    if (const uint64_t dropped = receiveDrops_.Pass()) {
        Log("redis: queue from Redis accepts again; " + std::to_string(dropped) + " messages dropped");
    }
    incoming_.push_back(std::move(message));
    incomingBytes_ += size;
    if (incoming_.size() == 1) incomingWake_.Signal();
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
        Unregister(slot);
        link.Close();
        return false;
    }
    ++reconnects_;
    return true;
}

bool RedisBackbone::PauseBeforeRetry(int* backoffMs) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopSignal_.wait_for(lock, std::chrono::milliseconds(*backoffMs), [this] { return stopping_.load(); });
    *backoffMs = std::min(*backoffMs * 2, options_.maxBackoffMs);
    return !stopping_;
}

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
