// A reference message server for development and tests. It speaks the
// server's side of the line protocol: it greets each client with a fresh
// init token, checks the login against its users, answers pings and
// subscription commands, and relays published channel and subject messages
// to the clients subscribed to them.
//
// One loop thread, never blocking: every socket is non-blocking, the loop
// waits on epoll, each client's output is queued and written when its
// socket takes it, and a client whose queue passes its bound or does not
// drain in time is dropped without the others noticing. At the end of a
// turn that writes to several clients, write helpers (WriteHelpers) may
// take some of the writes while the loop waits for them; nothing else of
// the server runs on them. POSIX only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/server/ClientConnection.h"
#include "tools/server/EventLoop.h"
#include "tools/server/LoginThrottle.h"
#include "tools/server/MessageBackbone.h"
#include "tools/server/OutputChunk.h"
#include "tools/server/PeriodicTimer.h"
#include "tools/server/ServerCounters.h"
#include "tools/server/ServerLog.h"
#include "tools/server/ServerSettings.h"
#include "tools/server/SubscriptionTable.h"
#include "tools/server/UserTable.h"
#include "tools/server/WriteHelpers.h"
#include "tools/server/monitor/ServerStatus.h"

namespace nuvix {
namespace server {

class MonitorServer;

class ReferenceServer {
public:
    ReferenceServer(UserTable users, ServerSettings settings);
    // One user, any login name, this password, default settings on 127.0.0.1.
    explicit ReferenceServer(const std::string& password);
    ~ReferenceServer();
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    ServerLog& Log() { return log_; }
    // Messages go through the backbone instead of straight to the local
    // subscribers; set before Run. The backbone must outlive Run.
    void SetBackbone(MessageBackbone* backbone) { backbone_ = backbone; }

    // Listens on the settings' host and port (port 0: any free port);
    // returns the port, or -1 with the reason in error.
    int Listen(std::string* error = nullptr);
    // Listens on the settings' host at this port (kept for the tests).
    int Listen(int port);
    // Serves clients until a logged-in client sends "xshutdown", Stop is
    // called or stopAfterMs passes (0: no limit).
    void Run(int stopAfterMs);
    // Makes Run return soon; any thread, and a signal handler, may call it.
    void Stop() { stop_ = true; }

    // The HTTP monitor on host:port (0: any free port), served by Run's
    // loop; returns the port, or -1 with the reason in error.
    int StartMonitor(const std::string& host, int port, std::string* error);
    // Clients listed in the monitor's /status (the rest are counted).
    void SetMonitorListedClients(size_t maxListed);
    // The version the monitor shows.
    void SetVersion(const std::string& version) { version_ = version; }
    // The loop's counters; read them on the loop's thread only.
    const ServerCounters& Counters() const { return counters_; }
    // A picture of the server with at most maxListed clients, the oldest
    // first; on the loop's thread only.
    ServerStatus Status(size_t maxListed) const;

    // The file the users came from; RequestUsersReload makes the loop read
    // it again (a file that fails to load leaves the users as they were).
    void SetUsersFile(const std::string& path) { usersFile_ = path; }
    // Any thread, and a signal handler, may call it.
    void RequestUsersReload() { reloadUsers_ = true; }

    // Serves a client connected elsewhere (an acceptor of another kind,
    // a test's socket pair): greets it and watches its descriptor. Before
    // or during Run, on the loop's thread.
    // The address (without the port) is the one failed logins count for.
    ClientConnection& Adopt(std::unique_ptr<Transport> transport, const std::string& address, int port);

    // For the fuzz target: a client without a socket, fed bytes directly;
    // what the server answers stays in its output buffer.
    ClientConnection& AttachForTesting();
    void ReceiveForTesting(ClientConnection& client, const char* bytes, size_t n);
    // Closes the clients that are marked closing.
    void ReapForTesting() { CloseMarkedClients(); }

private:
    // The loop and its connections (ReferenceServer.cpp).
    void Accept();
    void OnClientReady(ClientConnection& client, const FdEvent& event);
    void ReadFrom(ClientConnection& client);
    // One read of at most kReadChunkBytes and its lines; the bytes read (0
    // when nothing came, the client closed or it is paused).
    size_t ReadChunk(ClientConnection& client);
    void ProcessInput(ClientConnection& client);
    size_t HandleLines(ClientConnection& client, char* data, size_t n);
    void RefuseLongLine(ClientConnection& client);
    void HandleBackbone();
    void FlushPending();
    // Whether the turn's writes go to the helpers too.
    bool ShareWrites() const;
    // The writes of the turn's clients at once, on the loop and the helpers.
    void FlushInParallel();
    void FlushClient(ClientConnection& client);
    // What the loop does after a client's queue was written.
    void FlushDone(ClientConnection& client, size_t before, OutputBuffer::FlushResult result);
    void OnTimer();
    void RunTimers(Clock::time_point now);
    void CheckClientTimers(ClientConnection& client, Clock::time_point now);
    void Pause(ClientConnection& client, int ms);
    void Resume(ClientConnection& client);
    void Drop(ClientConnection& client, const std::string& reason, bool polite, CloseCause cause);
    void LoseClient(ClientConnection& client, const std::string& reason, CloseCause cause);
    void ReloadUsers();
    void FinishClients();
    void DropLongestQueue();
    void DiscardOutput(ClientConnection& client, bool keepStartedLine);
    void CloseMarkedClients();
    void CloseClient(ClientConnection& client);
    void Send(ClientConnection& client, const char* bytes, size_t n);
    void Send(ClientConnection& client, const std::string& bytes) { Send(client, bytes.data(), bytes.size()); }
    void SendScrambled(ClientConnection& client, const std::string& plainLine);
    // Queues a range of the turn's shared chunk (a line fanned out).
    void SendShared(ClientConnection& client, const ChunkRange& range);
    void StartTurn();
    void EndTurn();
    void NoteOutput(ClientConnection& client, size_t before);

    // One client line (ServerCommands.cpp); line holds its CR LF.
    void HandleLine(ClientConnection& client, char* line, size_t length);
    bool HandlePlainCommand(ClientConnection& client, const std::string& content);
    bool HandleScrambledCommand(ClientConnection& client, const std::string& content);
    void HandleChannelList(ClientConnection& client, const std::string& list, bool subscribe);
    void HandleSubject(ClientConnection& client, const std::string& name, bool subscribe);

    // Logins (ServerLogin.cpp).
    void Greet(ClientConnection& client);
    void HandleLogin(ClientConnection& client, const std::string& content);
    bool CheckLogin(ClientConnection& client, const std::string& content, std::string* loginName,
                    std::string* userName);
    void RefuseLogin(ClientConnection& client, const std::string& loginName);
    void AnswerLate(ClientConnection& client, const char* verdict);

    // Subscriptions and fan-out (ServerRelay.cpp).
    bool AddSubscription(ClientConnection& client, const std::string& key);
    bool RemoveSubscription(ClientConnection& client, const std::string& key);
    void RemoveAllSubscriptions(ClientConnection& client);
    void PublishChannelLine(const char* line, size_t length);
    void PublishSubjectLine(std::string plainLine);
    void FanOutSubjectLines(const std::string& key, const std::string& lines, uint64_t lineCount = 0);
    void RelayChannelLines(const std::string& key, const std::string& lines, uint64_t lineCount);
    const std::vector<ClientConnection*>* RunSubscribers(const std::string& key, bool* sameRun);
    void AddToRun(const std::string& key, const std::vector<ClientConnection*>* subscribers, bool sameRun,
                  const char* lines, size_t length, uint64_t unpublishedLines);
    // Hands the run of channel lines held back in fanOut_ to its subscribers
    // (and what the backbone has not had of it to the backbone).
    void FlushFanOut();
    void PublishRun();

    UserTable users_;
    ServerSettings settings_;
    ServerLog log_;
    LoginThrottle loginThrottle_;
    EventLoop loop_;
    MessageBackbone* backbone_ = nullptr;
    ServerCounters counters_;
    std::unique_ptr<MonitorServer> monitor_;
    std::string version_ = "unknown";
    Clock::time_point startedAt_ = Clock::now();
    std::string usersFile_;
    std::atomic<bool> reloadUsers_{false};
    int listener_ = -1;
    // The handlers of the server's own descriptors; each client has its own.
    FdFunction listenerEvents_{[this](const FdEvent&) { Accept(); }};
    FdFunction backboneEvents_{[this](const FdEvent&) { HandleBackbone(); }};
    FdFunction timerEvents_{[this](const FdEvent&) { OnTimer(); }};
    PeriodicTimer timer_;
    bool acceptPaused_ = false;
    bool acceptShortageLogged_ = false;
    Clock::time_point acceptResumeAt_;
    std::atomic<bool> stop_{false};
    uint64_t nextId_ = 1;
    std::map<int, std::unique_ptr<ClientConnection>> clients_;
    std::vector<std::unique_ptr<ClientConnection>> detached_;  // fed by tests
    std::vector<ClientConnection*> dirty_;  // clients with output queued this turn
    // The turn's writes: the clients, what each held before and how it went.
    struct PendingWrite {
        ClientConnection* client;
        size_t before;
        OutputBuffer::FlushResult result;
    };
    std::vector<PendingWrite> writes_;
    std::unique_ptr<WriteHelpers> writeHelpers_;  // while Run serves
    uint64_t turnFirstMessage_ = 0;               // counters_.messagesIn when the turn began
    size_t queuedBytes_ = 0;                // output waiting in all clients' queues
    // Lines fanned out in this turn, stored once for all their subscribers.
    TurnChunks turnChunks_;
    uint64_t turn_ = 1;
    std::vector<ClientConnection*> sharedThisTurn_;  // clients queued a shared range this turn
    // Consecutive lines of one channel, adjacent in the turn's chunk, reach
    // its subscribers as one range: a publisher's run of messages costs
    // each subscriber one queue entry, not one per message. The run is
    // handed over (FlushFanOut) before anything else is queued to any
    // client, before subscriptions change and before the turn's writes, so
    // every client's bytes keep their order.
    struct PendingFanOut {
        std::string key;
        const std::vector<ClientConnection*>* subscribers = nullptr;  // null: no run
        OutputChunkRef chunk;
        size_t begin = 0;
        size_t end = 0;
        // Where the lines not yet given to the backbone begin, and how many
        // there are (a backbone that does not return the server's own
        // messages is given them when the run is handed over, or before a
        // line of another key is published).
        size_t published = 0;
        uint64_t unpublishedLines = 0;
    };
    PendingFanOut fanOut_;
    SubscriptionTable subscriptions_;
    std::vector<char> readBuffer_;
    std::random_device random_;
};

}  // namespace server
}  // namespace nuvix
