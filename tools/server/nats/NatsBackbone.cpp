/*
 * Sets up and tears down the NATS connection and does the loop's side of publishing. Lines are
 * packed into staged_ without a lock, and HandOver moves them under outMutex_ into the bounded
 * outgoing_ queue for the publish thread. Spent buffers come back through spare_ and are filled
 * again from loopSpare_. Subscription changes skip the stage and are queued at once. Connection
 * state that libnats's callbacks change is guarded by stateMutex_, and Stop waits on it before it
 * frees anything the callbacks use.
 */
#include "tools/server/nats/NatsBackbone.h"
#include "tools/server/LineFeeds.h"
#include "tools/server/SameKey.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>

namespace nuvix {
namespace server {

namespace {

// How many bytes of lines, at most room, end at a line feed: all of them
// when they fit, else up to the last line feed within room (0: none).
size_t WholeLinesWithin(const char* lines, size_t length, size_t room) {
    // With "ab\ncd\nef\n" (9 bytes) and room 7, the last line feed within the room is at index 5,
    // so 6 bytes are taken.
    if (length <= room) return length;
    if (room == 0) return 0;
    const void* lastFeed = memrchr(lines, '\n', room);
    return lastFeed == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(lastFeed) - lines) + 1;
}

// How long Stop waits for libnats to let go of the backbone's callbacks.
constexpr auto kStopWait = std::chrono::seconds(5);
// Staged lines are handed over at the latest when they reach this size.
constexpr size_t kStageBytes = 64 * 1024;

}  // namespace

// inbox_ is built from the member options_, not from the parameter, which has been moved from by
// then; this relies on options_ being declared first. Both spare vectors get the full capacity
// because HandOver swaps them.
NatsBackbone::NatsBackbone(NatsBackboneOptions options)
    : options_(std::move(options)),
      inbox_("nats: queue from NATS", options_.maxQueuedBytes, options_.takeBytes, options_.log) {
    loopSpare_.reserve(kSpareMessages);
    spare_.reserve(kSpareMessages);
}

// The thread and the callbacks hold a pointer to this object, so they must be ended before its
// members go away.
NatsBackbone::~NatsBackbone() { Stop(); }

// Returns false with *error set at the first step that fails. The publish thread starts last, when
// connection_ is set, so a failed Start leaves no thread behind, and Stop frees whatever was made.
bool NatsBackbone::Start(std::string* error) {
    if (!inbox_.Open(error)) return false;
    if (!MakeOptions(&natsOptions_)) {
        *error = std::string("cannot set up the NATS connection: ") + nats_GetLastError(nullptr);
        return false;
    }
    const natsStatus status = natsConnection_Connect(&connection_, natsOptions_);
    if (status != NATS_OK) {
        // The status's own text: the library's last error names its source file.
        *error = "cannot reach NATS at " + Urls() + ": " + natsStatus_GetText(status);
        // Makes Stop skip the steps that need a connection.
        connection_ = nullptr;
        return false;
    }
    char url[512] = "";
    natsConnection_GetConnectedUrl(connection_, url, sizeof url);
    {
        // From the connect on, libnats's threads may write these too. lastUrl_ keeps its value
        // when connectedUrl_ is cleared, so that the log can name the node that was lost.
        std::lock_guard<std::mutex> lock(stateMutex_);
        connectedUrl_ = lastUrl_ = url;
    }
    Log(std::string("nats: connected to ") + url + " (prefix \"" + options_.prefix + "\", " +
        std::to_string(options_.urls.size()) + (options_.urls.size() == 1 ? " URL)" : " URLs)"));
    publishThread_ = std::thread([this] { PublishLoop(); });
    return true;
}

// The order matters: the publish thread is joined first, since it uses subscribed_ and the
// connection, then the subscriptions end, then the connection closes, and the options go last.
// Pointers are reset on the way, so a second call finds nothing to do.
void NatsBackbone::Stop() {
    {
        // stopping_ is atomic, but setting it under the mutex means that a thread that checks it
        // under outMutex_ before waiting cannot miss the notify.
        std::lock_guard<std::mutex> lock(outMutex_);
        stopping_ = true;
    }
    outReady_.notify_all();
    if (publishThread_.joinable()) publishThread_.join();
    if (connection_ != nullptr) {
        EndSubscriptions();
        natsConnection_Close(connection_);
        std::unique_lock<std::mutex> lock(stateMutex_);
        // OnClosed sets closed_. The wait is bounded, so a callback that does not come delays the
        // shutdown by at most kStopWait.
        if (!stateChanged_.wait_for(lock, kStopWait, [this] { return closed_; })) {
            Log("nats: the connection did not report its close in time");
        }
        // OnClosed takes stateMutex_, so it must not be held while the connection is destroyed.
        lock.unlock();
        natsConnection_Destroy(connection_);
        connection_ = nullptr;
    }
    if (natsOptions_ != nullptr) {
        natsOptions_Destroy(natsOptions_);
        natsOptions_ = nullptr;
    }
}

// Every subscription still held is ended, and Stop waits until libnats has
// called the last of their handlers.
void NatsBackbone::EndSubscriptions() {
    // The handles are copied out first because OnSubscriptionComplete deletes the entries on
    // another thread, after which entry.second must not be read.
    std::vector<natsSubscription*> subscriptions;
    for (auto& entry : subscribed_) subscriptions.push_back(entry.second->subscription);
    subscribed_.clear();  // the entries may be freed as soon as the unsubscribes are made
    for (natsSubscription* subscription : subscriptions) {
        natsSubscription_Unsubscribe(subscription);
        natsSubscription_Destroy(subscription);
    }
    std::unique_lock<std::mutex> lock(stateMutex_);
    // The count is lowered by OnSubscriptionComplete, after it has deleted its entry.
    if (!stateChanged_.wait_for(lock, kStopWait, [this] { return liveSubscriptions_ == 0; })) {
        Log("nats: " + std::to_string(liveSubscriptions_) + " subscriptions did not end in time");
    }
}

// Sets *made only on success; the caller then owns the options. The && chain stops at the first
// setting that is refused, and the half-filled options are destroyed here.
bool NatsBackbone::MakeOptions(natsOptions** made) const {
    natsOptions* options = nullptr;
    if (natsOptions_Create(&options) != NATS_OK) return false;
    std::vector<const char*> urls;
    for (const std::string& url : options_.urls) urls.push_back(url.c_str());
    // libnats takes the closure as a plain void*, and the callbacks change the object through it,
    // hence the cast in a const method.
    NatsBackbone* self = const_cast<NatsBackbone*>(this);
    // The first URL is the preferred node; the others are tried in order.
    const bool set = natsOptions_SetServers(options, urls.data(), static_cast<int>(urls.size())) == NATS_OK &&
                     natsOptions_SetNoRandomize(options, true) == NATS_OK &&
                     natsOptions_SetNoEcho(options, true) == NATS_OK &&
                     natsOptions_SetName(options, "nuvix-server") == NATS_OK &&
                     natsOptions_SetTimeout(options, options_.connectTimeoutMs) == NATS_OK &&
                     natsOptions_SetPingInterval(options, options_.pingMs) == NATS_OK &&
                     natsOptions_SetMaxPingsOut(options, 1) == NATS_OK &&
                     natsOptions_SetAllowReconnect(options, true) == NATS_OK &&
                     natsOptions_SetMaxReconnect(options, -1) == NATS_OK &&
                     natsOptions_SetReconnectWait(options, options_.reconnectWaitMs) == NATS_OK &&
                     natsOptions_SetReconnectBufSize(options, static_cast<int>(options_.maxQueuedBytes)) == NATS_OK &&
                     // One delivery thread for all subscriptions, not one each.
                     natsOptions_UseGlobalMessageDelivery(options, true) == NATS_OK &&
                     natsOptions_SetDisconnectedCB(options, OnDisconnected, self) == NATS_OK &&
                     natsOptions_SetReconnectedCB(options, OnReconnected, self) == NATS_OK &&
                     natsOptions_SetClosedCB(options, OnClosed, self) == NATS_OK &&
                     natsOptions_SetErrorHandler(options, OnError, self) == NATS_OK;
    if (!set) {
        natsOptions_Destroy(options);
        return false;
    }
    *made = options;
    return true;
}

// Each counter is read on its own, so the numbers need not belong to exactly the same moment.
// Lines refused by the checks and lines dropped by the inbox are counted apart and added here.
NatsBackboneStats NatsBackbone::Stats() const {
    NatsBackboneStats stats;
    stats.published = published_;
    stats.sendDropped = sendDropped_;
    stats.received = received_;
    stats.receiveDropped = receiveDropped_ + inbox_.Dropped();
    stats.reconnects = reconnects_;
    return stats;
}

// Call it on the loop's thread: stagedBytes_ is read without a lock. Outgoing bytes are the queued
// ones plus those still staged.
BackboneStatus NatsBackbone::Status() const {
    const NatsBackboneStats stats = Stats();
    BackboneStatus status;
    status.kind = "nats";
    status.connected = !ConnectedUrl().empty();
    status.published = stats.published;
    status.received = stats.received;
    status.sendDropped = stats.sendDropped;
    status.receiveDropped = stats.receiveDropped;
    status.reconnects = stats.reconnects;
    {
        std::lock_guard<std::mutex> lock(outMutex_);
        status.outgoingBytes = outgoingBytes_;
    }
    status.outgoingBytes += stagedBytes_;
    status.incomingBytes = inbox_.Bytes();
    return status;
}

std::string NatsBackbone::ConnectedUrl() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return connectedUrl_;
}

// With no spent buffer at hand, the caller's string is moved in instead of copied; otherwise a
// copy into a spare saves an allocation.
void NatsBackbone::Publish(const std::string& key, std::string line) {
    if (JoinStaged(key, line.data(), line.size())) return;
    if (loopSpare_.empty()) {
        StageNew(key, std::move(line));
    } else {
        StageCopy(key, line.data(), line.size());
    }
}

void NatsBackbone::PublishBytes(const std::string& key, const char* line, size_t length) {
    if (!JoinStaged(key, line, length)) StageCopy(key, line, length);
}

// Cuts the run into pieces that fill the last staged message of the key,
// then new ones, each ending at a line feed.
void NatsBackbone::PublishLines(const std::string& key, const char* lines, size_t length, uint64_t count) {
    // Example: the last message of the key holds 3000 bytes and 50 lines of 100 bytes arrive. 1096
    // bytes are free, so 10 lines join it; the other 4000 bytes do not fit the 96 left and become
    // a new message.
    while (length > 0) {
        bool joins = !staged_.empty() && SameKey(staged_.back().key, key);
        size_t piece = 0;
        if (joins) {
            const size_t filled = staged_.back().lines.size();
            // A long line sent alone can exceed kNatsMessageBytes, and the unsigned subtraction
            // would then wrap around.
            piece = WholeLinesWithin(lines, length, filled < kNatsMessageBytes ? kNatsMessageBytes - filled : 0);
        }
        // Not even one line fits the room left, so the cut is tried again with a whole message's
        // room.
        if (piece == 0) {
            joins = false;
            piece = WholeLinesWithin(lines, length, kNatsMessageBytes);
        }
        if (piece == 0) {  // a line longer than a message goes alone
            const void* feed = std::memchr(lines, '\n', length);
            piece = feed == nullptr ? length : static_cast<size_t>(static_cast<const char*>(feed) - lines) + 1;
        }
        // The last piece takes what remains of the caller's count, which saves counting when the
        // run fits in one piece.
        const uint64_t pieceLines =
            piece == length ? count : static_cast<uint64_t>(CountLineFeeds(lines, piece));
        if (joins) {
            // Both fields are updated before Staged, which may hand over and empty staged_.
            staged_.back().lines.append(lines, piece);
            staged_.back().count += pieceLines;
            Staged(piece);
        } else {
            StageCopy(key, lines, piece, pieceLines);
        }
        lines += piece;
        length -= piece;
        // Capped so that a count lower than the real number of lines cannot wrap around.
        count -= std::min(count, pieceLines);
    }
}

// Appends the line to the last staged message when that is of the same key
// and still has room; false when it needs a message of its own.
bool NatsBackbone::JoinStaged(const std::string& key, const char* line, size_t length) {
    // Only the last message is tried, even if an earlier one has the same key and room: joining
    // that one would move the line ahead of others published before it.
    if (staged_.empty() || staged_.back().lines.size() + length > kNatsMessageBytes ||
        !SameKey(staged_.back().key, key)) {
        return false;
    }
    staged_.back().lines.append(line, length);
    ++staged_.back().count;
    Staged(length);
    return true;
}

void NatsBackbone::StageNew(const std::string& key, std::string line, uint64_t count) {
    // Measured before line is moved from.
    const size_t size = key.size() + line.size();
    staged_.push_back(Outgoing{key, std::move(line), count});
    Staged(size);
}

// A new message in a spent one's buffers when there is one.
void NatsBackbone::StageCopy(const std::string& key, const char* line, size_t length, uint64_t count) {
    if (loopSpare_.empty()) {
        StageNew(key, std::string(line, length), count);
        return;
    }
    staged_.push_back(std::move(loopSpare_.back()));
    loopSpare_.pop_back();
    Outgoing& message = staged_.back();
    // assign reuses the capacity the old strings kept, and replaces all that was left in them.
    message.key.assign(key);
    message.lines.assign(line, length);
    message.count = count;
    Staged(key.size() + length);
}

// May empty staged_, so callers must not touch a staged message afterwards.
void NatsBackbone::Staged(size_t bytes) {
    stagedBytes_ += bytes;
    if (stagedBytes_ >= kStageBytes) HandOver();
}

void NatsBackbone::EndOfTurn() {
    if (!staged_.empty()) HandOver();
}

// Moves the whole stage into the queue under one lock. The log function is called with outMutex_
// held, so it must not call back into methods that take it, such as Status or Subscribe.
void NatsBackbone::HandOver() {
    std::lock_guard<std::mutex> lock(outMutex_);
    const bool wasEmpty = outgoing_.empty();
    for (Outgoing& message : staged_) {
        const size_t size = message.key.size() + message.lines.size();
        // Decided for each message, so a smaller one may still get in after a larger one was
        // dropped: with 8388000 of 8388608 bytes used, 1000 more are refused but 500 fit. The drop
        // counts lines, not messages.
        if (outgoingBytes_ + size > options_.maxQueuedBytes) {
            sendDropped_ += message.count;
            if (outDrops_.Drop(message.count)) {
                Log("nats: queue to NATS full (" + std::to_string(outgoingBytes_) + " bytes); dropping messages");
            }
            continue;
        }
        if (const uint64_t ended = outDrops_.Pass()) {
            Log("nats: queue to NATS accepts again; " + std::to_string(ended) + " messages dropped");
        }
        outgoingBytes_ += size;
        outgoing_.push_back(std::move(message));
    }
    staged_.clear();
    stagedBytes_ = 0;
    // Swapped only when the loop's own spares are used up; the publish thread then gets the empty
    // vector to fill.
    if (loopSpare_.empty()) loopSpare_.swap(spare_);
    // One wake is enough when the queue stops being empty; later additions need none.
    if (wasEmpty && !outgoing_.empty()) outReady_.notify_one();
}

void NatsBackbone::Subscribe(const std::string& key) {
    std::lock_guard<std::mutex> lock(outMutex_);
    // Subscribes and unsubscribes share one list, so that changes to the same key keep their
    // order.
    changes_.emplace_back(key, true);
    outReady_.notify_one();
}

void NatsBackbone::Unsubscribe(const std::string& key) {
    std::lock_guard<std::mutex> lock(outMutex_);
    changes_.emplace_back(key, false);
    outReady_.notify_one();
}

void NatsBackbone::Log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::string NatsBackbone::Urls() const {
    std::string joined;
    for (const std::string& url : options_.urls) joined += (joined.empty() ? "" : ",") + url;
    return joined;
}

}  // namespace server
}  // namespace nuvix
