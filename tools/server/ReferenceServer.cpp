// The loop of the reference server: accepting, reading, writing, timers and
// closing. What a line means is in ServerCommands.cpp, logins in
// ServerLogin.cpp, subscriptions and fan-out in ServerRelay.cpp.
#include "tools/server/ReferenceServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "protocol/KeepAliveLines.h"
#include "protocol/LineCutter.h"
#include "tools/server/TcpTransport.h"
#include "tools/server/monitor/MonitorServer.h"

namespace nuvix {
namespace server {

namespace {

constexpr int kTurnWaitMs = 100;
constexpr int kTimerPassMs = 50;
constexpr int kAcceptsPerTurn = 64;
// When a turn shares its writes with the helpers (WriteHelpers).
// - Fewer than kParallelWritesFrom clients: the loop writes them alone; the
//   hand-over would cost about what it saves.
// - A turn that read kBulkTurnMessages messages or more is one of a stream
//   faster than the writes. Written by the loop alone, such a turn takes
//   longer, the next one gathers more, and every write carries more lines:
//   a subscriber that sleeps in its read is woken once per write, so for a
//   stream that cannot be carried otherwise fewer, larger writes win over
//   an earlier first one. On loopback the turns of a stream of 100 k
//   messages a second to ten subscribers read 4 to 31 messages with the
//   helpers (and 10 to 20 after a turn without them), a saturating
//   publisher's 128 and more.
// - kManyWrites clients or more: always shared. Such a turn is long however
//   it is written, so it keeps gathering, and its writes are the turn's cost.
constexpr size_t kParallelWritesFrom = 3;
constexpr uint64_t kBulkTurnMessages = 32;
constexpr size_t kManyWrites = 64;
// How long a write helper looks for the next turn's writes before it sleeps.
constexpr int kWriteHelperSpinMicros = 50;

long long Milliseconds(Clock::duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

}  // namespace

ReferenceServer::ReferenceServer(UserTable users, ServerSettings settings)
    : users_(std::move(users)),
      settings_(std::move(settings)),
      loginThrottle_(settings_.loginFailuresPerAddress, settings_.loginFailureWindowMs, settings_.loginBlockMs),
      timer_(kTimerPassMs),
      readBuffer_(kReadChunkBytes) {}

ReferenceServer::ReferenceServer(const std::string& password)
    : ReferenceServer(UserTable::SingleUser(password), ServerSettings()) {}

ReferenceServer::~ReferenceServer() {
    if (listener_ >= 0) close(listener_);
}

int ReferenceServer::Listen(int port) {
    settings_.port = port;
    return Listen();
}

int ReferenceServer::Listen(std::string* error) {
    const std::string where = settings_.host + ":" + std::to_string(settings_.port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(settings_.port));
    const char* failed = nullptr;
    int code = 0;
    if (!loop_.Ok() || !timer_.Ok()) {
        failed = "cannot start the event loop";
    } else if (inet_pton(AF_INET, settings_.host.c_str(), &address.sin_addr) != 1) {
        failed = "not an IPv4 address";
    } else if ((listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) < 0) {
        code = errno;
    } else {
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, SOMAXCONN) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            code = errno;
        }
    }
    if (failed != nullptr || code != 0) {
        if (error != nullptr) *error = "cannot listen on " + where + ": " + (failed ? failed : std::strerror(code));
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
        return -1;
    }
    const int port = ntohs(address.sin_port);
    log_.Event("listening on %s:%d (%zu user%s)", settings_.host.c_str(), port, users_.Size(),
               users_.Size() == 1 ? "" : "s");
    return port;
}

void ReferenceServer::Run(int stopAfterMs) {
    if (listener_ < 0) return;
    loop_.Watch(listener_, true, false, &listenerEvents_);
    loop_.Watch(timer_.Fd(), true, false, &timerEvents_);
    if (backbone_ != nullptr) loop_.Watch(backbone_->WakeFd(), true, false, &backboneEvents_);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(stopAfterMs);
    const int helpers = settings_.writeThreads >= 0 ? settings_.writeThreads
                                                    : WriteHelpers::DefaultThreads(WriteHelpers::UsableCores());
    if (helpers > 0) writeHelpers_ = std::make_unique<WriteHelpers>(helpers, kWriteHelperSpinMicros);
    std::vector<EventLoop::Ready> ready;
    while (!stop_) {
        if (stopAfterMs > 0 && Clock::now() >= deadline) break;
        loop_.Wait(kTurnWaitMs, ready);
        StartTurn();
        // Clients are closed only after the turn (CloseMarkedClients), so
        // every handler in ready is still alive when it is called.
        for (const EventLoop::Ready& event : ready) {
            if (event.handler != nullptr) event.handler->OnReady(event);
        }
        if (backbone_ != nullptr) {
            PublishRun();  // the turn's last run, before the backbone hands the turn's lines on
            backbone_->EndOfTurn();
        }
        if (reloadUsers_.exchange(false)) ReloadUsers();
        FlushPending();
        EndTurn();
        CloseMarkedClients();
    }
    writeHelpers_.reset();
    log_.Event("shutting down (%zu client%s)", clients_.size(), clients_.size() == 1 ? "" : "s");
    loop_.Forget(listener_);
    close(listener_);
    listener_ = -1;
    FinishClients();
}

// Every client gets what is queued for it, whole lines only, for a short
// while; then the rest are closed.
void ReferenceServer::FinishClients() {
    if (backbone_ != nullptr) loop_.Forget(backbone_->WakeFd());
    loop_.Forget(timer_.Fd());
    for (auto& entry : clients_) Drop(*entry.second, "server shutting down", true, CloseCause::kShutdown);
    std::vector<EventLoop::Ready> ready;
    CloseMarkedClients();
    while (!clients_.empty()) {
        loop_.Wait(kTimerPassMs, ready);
        for (const EventLoop::Ready& event : ready) {
            auto found = clients_.find(event.fd);
            if (found == clients_.end()) {
                // The monitor answers to the end.
                if (event.handler != nullptr) event.handler->OnReady(event);
                continue;
            }
            if (event.hangup) LoseClient(*found->second, "gone", CloseCause::kShutdown);
            else if (event.writable) FlushClient(*found->second);
        }
        CloseMarkedClients();
    }
}

void ReferenceServer::Accept() {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the pending connection stays in the
                // backlog, and accepting waits instead of spinning on it.
                // Logged once per shortage, not at every retry.
                if (!acceptShortageLogged_) {
                    log_.Event("cannot accept: %s; retrying every %d ms", std::strerror(errno), settings_.acceptPauseMs);
                }
                acceptShortageLogged_ = true;
                loop_.Watch(listener_, false, false);
                acceptPaused_ = true;
                acceptResumeAt_ = Clock::now() + std::chrono::milliseconds(settings_.acceptPauseMs);
            }
            return;
        }
        acceptShortageLogged_ = false;
        ++counters_.connections;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Adopt(std::make_unique<TcpTransport>(fd), AddressText(address), ntohs(address.sin_port));
    }
}

ClientConnection& ReferenceServer::Adopt(std::unique_ptr<Transport> transport, const std::string& address, int port) {
    auto client = std::make_unique<ClientConnection>();
    ClientConnection& added = *client;
    added.fd = transport->Fd();
    added.transport = std::move(transport);
    added.id = nextId_++;
    added.address = address;
    added.peer = address + ":" + std::to_string(port);
    added.connectedAt = added.lastHeard = Clock::now();
    added.events = FdFunction([this, &added](const FdEvent& event) { OnClientReady(added, event); });
    clients_[added.fd] = std::move(client);
    log_.Event("client %llu connected from %s", static_cast<unsigned long long>(added.id), added.peer.c_str());
    if (!loop_.Watch(added.fd, true, false, &added.events)) {
        Drop(added, std::string("cannot watch its socket: ") + std::strerror(errno), false, CloseCause::kOther);
        return added;
    }
    Greet(added);
    return added;
}

void ReferenceServer::OnClientReady(ClientConnection& client, const FdEvent& event) {
    if (event.hangup && (client.paused || client.closing)) {
        // Its lines are not read now, so the hang-up would be reported
        // again at every turn.
        LoseClient(client, "gone during the login pause", CloseCause::kClientClosed);
        return;
    }
    if (event.writable) FlushClient(client);
    if (event.readable) ReadFrom(client);
}

void ReferenceServer::ReadFrom(ClientConnection& client) {
    // A short read means the socket held no more at that moment: stop there
    // rather than pay a read that would only say so.
    // Nor read on while the turn's output already piles up: with many
    // subscribers every chunk is queued to each of them before the turn
    // writes anything.
    for (int chunks = 0; chunks < kReadChunksPerTurn; ++chunks) {
        if (ReadChunk(client) < readBuffer_.size() || queuedBytes_ >= kMoreReadsQueuedBytes) return;
    }
}

size_t ReferenceServer::ReadChunk(ClientConnection& client) {
    if (client.closing || client.paused) return 0;
    char* chunk = readBuffer_.data();
    size_t n = 0;
    switch (client.transport->Read(chunk, readBuffer_.size(), &n)) {
        case Transport::Result::kDone:
            break;
        case Transport::Result::kWouldBlock:
            return 0;
        case Transport::Result::kClosed:
            Drop(client, "closed by the client", false, CloseCause::kClientClosed);
            return 0;
        case Transport::Result::kFailed:
            Drop(client, std::string("read failed: ") + std::strerror(client.transport->Error()), false,
                 CloseCause::kReadFailed);
            return 0;
    }
    client.lastHeard = Clock::now();
    client.pinged = false;
    counters_.bytesIn += static_cast<uint64_t>(n);
    if (client.input.empty()) {
        // The usual case: whole lines straight from the read buffer.
        const size_t used = HandleLines(client, chunk, static_cast<size_t>(n));
        if (!client.closing) client.input.assign(chunk + used, static_cast<size_t>(n) - used);
    } else {
        client.input.append(chunk, static_cast<size_t>(n));
        ProcessInput(client);
    }
    return static_cast<size_t>(n);
}

void ReferenceServer::ProcessInput(ClientConnection& client) {
    const size_t used = HandleLines(client, &client.input[0], client.input.size());
    if (!client.closing) client.input.erase(0, used);
}

// Whole lines go to HandleLine while the client is neither closing nor
// paused; an over-long line, or an unfinished one that has reached the limit,
// closes the client. Returns the bytes used.
size_t ReferenceServer::HandleLines(ClientConnection& client, char* data, size_t n) {
    LineCutter cutter(kMaxLineBytes);
    auto lines = MakeLineHandler([&client] { return client.closing || client.paused; },
                                 [this, &client](uint8_t* line, size_t length) {
                                     HandleLine(client, reinterpret_cast<char*>(line), length);
                                 },
                                 [this, &client](size_t) { RefuseLongLine(client); });
    return cutter.Cut(reinterpret_cast<uint8_t*>(data), n, lines);
}

void ReferenceServer::RefuseLongLine(ClientConnection& client) {
    Send(client, "xfor line-too-long\r\n");
    Drop(client, "sent a line longer than " + std::to_string(kMaxLineBytes) + " bytes", true, CloseCause::kLongLine);
}

void ReferenceServer::Send(ClientConnection& client, const char* bytes, size_t n) {
    FlushFanOut();
    if (client.closing) return;
    const size_t before = client.output.Size();
    client.output.Append(bytes, n);
    NoteOutput(client, before);
}

void ReferenceServer::SendScrambled(ClientConnection& client, const std::string& plainLine) {
    FlushFanOut();
    if (client.closing) return;
    const size_t before = client.output.Size();
    client.output.AppendScrambled(plainLine, client.seed);
    NoteOutput(client, before);
}

void ReferenceServer::SendShared(ClientConnection& client, const ChunkRange& range) {
    if (client.closing) return;
    const size_t before = client.output.Size();
    client.output.AppendShared(range);
    if (client.sharedTurn != turn_) {
        client.sharedTurn = turn_;
        sharedThisTurn_.push_back(&client);
    }
    NoteOutput(client, before);
}

void ReferenceServer::StartTurn() {
    turnFirstMessage_ = counters_.messagesIn;
    turnChunks_.StartTurn(++turn_);
}

// The turn's writes are done: a queue that could not take everything keeps
// of the turn's shared chunks only what it uses much of.
void ReferenceServer::EndTurn() {
    for (ClientConnection* client : sharedThisTurn_) {
        if (!client->closing && !client->output.Empty()) client->output.CopyLightlyUsed(turn_);
    }
    sharedThisTurn_.clear();
}

void ReferenceServer::NoteOutput(ClientConnection& client, size_t before) {
    queuedBytes_ += client.output.Size() - before;
    if (client.output.Size() > settings_.maxQueueBytes) {
        Drop(client, "output queue over " + std::to_string(settings_.maxQueueBytes) + " bytes (slow reader)", false,
             CloseCause::kSlowQueue);
        return;
    }
    if (before == 0) {
        client.outputWaitingSince = Clock::now();
        // A queue emptied and filled again within a turn is listed once.
        if (!client.listedDirty) dirty_.push_back(&client);
        client.listedDirty = true;
    }
    if (queuedBytes_ > settings_.maxMemoryBytes) DropLongestQueue();
}

// All queues together hold too much: the client furthest behind goes.
void ReferenceServer::DropLongestQueue() {
    ClientConnection* longest = nullptr;
    for (auto& entry : clients_) {
        ClientConnection& candidate = *entry.second;
        if (!candidate.closing && (longest == nullptr || candidate.output.Size() > longest->output.Size())) {
            longest = &candidate;
        }
    }
    if (longest == nullptr) return;
    Drop(*longest, "longest output queue (" + std::to_string(longest->output.Size()) + " bytes) while all hold over " +
                       std::to_string(settings_.maxMemoryBytes) + " bytes (slow reader)",
         false, CloseCause::kMemoryLimit);
}

void ReferenceServer::DiscardOutput(ClientConnection& client, bool keepStartedLine) {
    const size_t before = client.output.Size();
    if (keepStartedLine) {
        client.output.KeepOnlyStartedLine();
    } else {
        client.output.Clear();
    }
    queuedBytes_ -= before - client.output.Size();
}

void ReferenceServer::FlushPending() {
    FlushFanOut();
    writes_.clear();
    for (ClientConnection* client : dirty_) {
        client->listedDirty = false;
        if (client->closing || client->transport == nullptr || client->watchingWrite) continue;
        writes_.push_back(PendingWrite{client, 0, OutputBuffer::FlushResult::kEmpty});
    }
    dirty_.clear();
    if (ShareWrites()) {
        FlushInParallel();
        return;
    }
    for (const PendingWrite& write : writes_) FlushClient(*write.client);
}

bool ReferenceServer::ShareWrites() const {
    if (writeHelpers_ == nullptr || writes_.size() < kParallelWritesFrom) return false;
    return writes_.size() >= kManyWrites || counters_.messagesIn - turnFirstMessage_ < kBulkTurnMessages;
}

void ReferenceServer::FlushInParallel() {
    struct Writes : WriteHelpers::Job {
        std::vector<PendingWrite>* writes;
        void Do(size_t item) override {
            PendingWrite& write = (*writes)[item];
            write.before = write.client->output.Size();
            write.result = write.client->output.Flush(*write.client->transport);
        }
    } job;
    job.writes = &writes_;
    writeHelpers_->Run(job, writes_.size());
    for (const PendingWrite& write : writes_) FlushDone(*write.client, write.before, write.result);
}

void ReferenceServer::FlushClient(ClientConnection& client) {
    if (client.transport == nullptr) return;
    const size_t before = client.output.Size();
    FlushDone(client, before, client.output.Flush(*client.transport));
}

void ReferenceServer::FlushDone(ClientConnection& client, size_t before, OutputBuffer::FlushResult result) {
    queuedBytes_ -= before - client.output.Size();
    counters_.bytesOut += before - client.output.Size();
    if (result == OutputBuffer::FlushResult::kFailed) {
        LoseClient(client, std::string("write failed: ") + std::strerror(client.transport->Error()),
                   CloseCause::kWriteFailed);
        return;
    }
    const bool wantWrite = result == OutputBuffer::FlushResult::kMore;
    if (wantWrite != client.watchingWrite) {
        client.watchingWrite = wantWrite;
        loop_.Watch(client.fd, !client.paused && !client.closing, wantWrite);
    }
}

void ReferenceServer::OnTimer() {
    timer_.Drain();
    RunTimers(Clock::now());
}

void ReferenceServer::RunTimers(Clock::time_point now) {
    log_.Tick(now);
    if (acceptPaused_ && now >= acceptResumeAt_) {
        acceptPaused_ = false;
        loop_.Watch(listener_, true, false);
    }
    for (auto& entry : clients_) CheckClientTimers(*entry.second, now);
    if (monitor_ != nullptr) monitor_->Tick(now, counters_, clients_.size());
}

void ReferenceServer::CheckClientTimers(ClientConnection& client, Clock::time_point now) {
    if (client.closing) return;
    if (client.paused && now >= client.resumeAt) Resume(client);
    if (client.closing) return;
    if (!client.authorized && now - client.connectedAt >= std::chrono::milliseconds(settings_.loginTimeoutMs)) {
        Drop(client, "no login within " + std::to_string(settings_.loginTimeoutMs) + " ms", true,
             CloseCause::kLoginTimeout);
    } else if (!client.output.Empty() &&
               now - client.outputWaitingSince >= std::chrono::milliseconds(settings_.drainTimeoutMs)) {
        Drop(client, "output not drained for " + std::to_string(Milliseconds(now - client.outputWaitingSince)) +
                         " ms (slow reader)", false, CloseCause::kSlowDrain);
    } else if (now - client.lastHeard >= std::chrono::milliseconds(settings_.deadAfterMs)) {
        Drop(client, "silent for " + std::to_string(Milliseconds(now - client.lastHeard)) + " ms", false,
             CloseCause::kSilent);
    } else if (!client.pinged && now - client.lastHeard >= std::chrono::milliseconds(settings_.pingAfterMs)) {
        client.pinged = true;
        Send(client, kPingLine.text, static_cast<size_t>(kPingLine.length));
    }
}

// A polite end keeps what is queued for the client; a drop keeps only the
// rest of a line the kernel has taken part of, so that the client never
// sees a cut line. Either goes out within closeFlushMs (CloseMarkedClients).
void ReferenceServer::Drop(ClientConnection& client, const std::string& reason, bool polite, CloseCause cause) {
    FlushFanOut();
    if (client.closing) return;
    client.closing = true;
    client.closeCause = cause;
    client.polite = polite;
    client.closeReason = reason;
    client.closeBy = Clock::now() + std::chrono::milliseconds(settings_.closeFlushMs);
    if (!polite) DiscardOutput(client, true);
    if (client.fd >= 0) {
        client.watchingWrite = !client.output.Empty();
        loop_.Watch(client.fd, false, client.watchingWrite);
    }
}

// The peer is gone: nothing more can reach it.
void ReferenceServer::LoseClient(ClientConnection& client, const std::string& reason, CloseCause cause) {
    Drop(client, reason, false, cause);
    DiscardOutput(client, false);
}

void ReferenceServer::CloseMarkedClients() {
    FlushFanOut();
    const auto isClosing = [](ClientConnection* c) { return c->closing; };
    dirty_.erase(std::remove_if(dirty_.begin(), dirty_.end(), isClosing), dirty_.end());
    sharedThisTurn_.erase(std::remove_if(sharedThisTurn_.begin(), sharedThisTurn_.end(), isClosing),
                          sharedThisTurn_.end());
    const Clock::time_point now = Clock::now();
    for (auto it = clients_.begin(); it != clients_.end();) {
        ClientConnection& client = *it->second;
        if (client.closing && !client.output.Empty() && now < client.closeBy) FlushClient(client);
        if (client.closing && (client.output.Empty() || now >= client.closeBy)) {
            CloseClient(client);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = detached_.begin(); it != detached_.end();) {
        if ((*it)->closing) {
            RemoveAllSubscriptions(**it);
            counters_.Close((*it)->closeCause);
            DiscardOutput(**it, false);
            it = detached_.erase(it);
        } else {
            ++it;
        }
    }
}

void ReferenceServer::CloseClient(ClientConnection& client) {
    RemoveAllSubscriptions(client);
    counters_.Close(client.closeCause);
    log_.Event("client %llu closed: %s", static_cast<unsigned long long>(client.id), client.closeReason.c_str());
    loop_.Forget(client.fd);
    // The rest of a begun line that did not go out in time ends in a
    // reset, so the client's stream does not end in a cut line as if it
    // were whole; a polite end is a plain one after what was written.
    const bool midLine = client.output.MidLine();
    DiscardOutput(client, false);
    client.transport->Close(midLine          ? Transport::Ending::kReset
                            : client.polite ? Transport::Ending::kPolite
                                            : Transport::Ending::kPlain);
}

ClientConnection& ReferenceServer::AttachForTesting() {
    detached_.push_back(std::make_unique<ClientConnection>());
    ClientConnection& client = *detached_.back();
    client.id = nextId_++;
    client.peer = client.address = "test";
    client.connectedAt = client.lastHeard = Clock::now();
    Greet(client);
    return client;
}

void ReferenceServer::ReceiveForTesting(ClientConnection& client, const char* bytes, size_t n) {
    if (client.closing) return;
    client.input.append(bytes, n);
    ProcessInput(client);
    FlushFanOut();
}

}  // namespace server
}  // namespace nuvix
