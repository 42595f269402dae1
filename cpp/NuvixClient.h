// nuvix::Client: a C++17 layer over the Nuvix15SE link, header-only and built
// only on Nuvix15SE.h, so it works with the library built by any compiler
// (the application compiles the layer; the library's interface is the plain
// one of Nuvix15SE.h). It adds what the plain interface leaves to the
// application: ownership without reference counts, handlers as functions, a
// login that waits for the server's verdict, reconnect with the
// subscriptions restored, publishing that does not block, readable codes.
//
//     nuvix::Client client;
//     client.onChannelMessage([](const nuvix::ChannelMessage& m) { ... m.payload ... });
//     client.onStatus([](const nuvix::StatusEvent& e) { std::puts(e.describe()); });
//     nuvix::ConnectOptions options;
//     options.port = 7474;
//     options.password = "secret";
//     if (client.connect(options) != 200) return 1;
//     client.subscribeChannels("AB,CD");
//     client.publish("AB", "hello");   // queued; a layer thread writes it
//     client.flush(std::chrono::seconds(5));
//
// Threads
// -------
// - onChannelMessage and onSubjectMessage handlers run on the library's
//   receive thread. onStatus handlers run on the receive thread (server
//   reports, the verdict, a lost connection), on the thread that made a call
//   whose failure the library reports at once (connect, the subject
//   subscriptions; that can be the layer's reconnect thread during a
//   replay), on the layer's reconnect thread (Connected after a reconnect,
//   Reconnecting, ReconnectFailed, GaveUp) and on its sender thread
//   (PublishFailed). Handlers of one client may therefore run on several
//   threads at once; the layer does not serialise them.
// - A handler may call every operation of its client, close() and publish()
//   included. Inside a handler connect() does not wait (the verdict would
//   come on the thread the handler holds): it hands the login to the
//   reconnect thread and returns kConnectStarted; the outcome comes as a
//   Connected or ReconnectFailed event. close() inside a handler waits for
//   handler calls on other threads (not for its own) and leaves the joins of
//   the layer's threads to the destructor. Destroying the client inside its
//   handler is safe too: the final cleanup (joining the layer's threads,
//   releasing the link) then runs on a thread of its own; the handler must
//   not touch the client afterwards.
// - An exception thrown by a handler is caught by the layer, reported as a
//   HandlerError status event, and delivery goes on.
// - A subscription callback (subscribeChannels/subscribeSubjects with a
//   callback) runs once per call: on the receive thread with the last answer,
//   on the calling thread when nothing could be sent, on the thread that
//   saw the connection go, or inside close(). The futures of the *Async
//   forms are always made ready, also when the client closes; do not wait
//   for one inside a handler (the answer comes on the thread you hold).
// - onLog runs on the thread that made the decision it tells of (the
//   reconnect thread, the sender, the receive thread, close()).
// - No handler runs after close() or the destructor has returned (except the
//   one that called close(), which of course goes on to its end).
//
// What blocks
// -----------
// - connect(): up to the TCP connect, the login exchange (the library's 5 s
//   reply limit) and loginTimeout for the verdict.
// - publishNow()/publishSubjectNow(): the whole paced transfer (the pause
//   between blocks, 100 ms by default, 10 ms at least: 1 MB takes about
//   100 s at the default). publish()/publishSubject() never block on the
//   network; flush() waits up to its timeout.
// - subscribe*/unsubscribe*: one line write each (at most the library's 5 s
//   send budget when the peer stops reading).
// - close() and ~Client: wait for handler calls in progress on other threads,
//   for the layer's threads to end and for a connect() in progress on
//   another thread (its wait for the verdict ends at once; a TCP connect or
//   login exchange under way is cut short by the disconnect or runs to the
//   library's 5 s limit); a paced publish in progress ends at its next block.
// - flush(): up to its timeout; it returns early when the client closes.
#ifndef NUVIX15SE_CLIENT_H
#define NUVIX15SE_CLIENT_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "Nuvix15SE.h"
#include "NuvixClientCore.h"
#include "NuvixClientTypes.h"
#include "ResultText.h"

namespace nuvix {

class Client {
public:
    // Creates the link (CreateNuvix15SELink); throws std::runtime_error when
    // the library cannot make one.
    Client() {
        INuvix15SELink* link = nullptr;
        if (!CreateNuvix15SELink(&link) || link == nullptr) throw std::runtime_error(ResultText(kNoLink));
        try {
            core_ = new detail::ClientCore(link);
        } catch (...) {
            link->Release();
            throw;
        }
    }
    // close(), then releases the link.
    ~Client() { Reset(); }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Client(Client&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
    Client& operator=(Client&& other) noexcept {
        if (this != &other) {
            Reset();
            core_ = std::exchange(other.core_, nullptr);
        }
        return *this;
    }

    // Handlers; each replaces the one before. A handler may be empty.
    void onChannelMessage(std::function<void(const ChannelMessage&)> handler) {
        if (core_) core_->SetChannelHandler(std::move(handler));
    }
    void onSubjectMessage(std::function<void(const SubjectMessage&)> handler) {
        if (core_) core_->SetSubjectHandler(std::move(handler));
    }
    void onStatus(std::function<void(const StatusEvent&)> handler) {
        if (core_) core_->SetStatusHandler(std::move(handler));
    }
    // The layer's own log: one line per decision (a reconnect attempt and
    // its outcome, a lost connection, giving up after a refused login, a
    // login without a verdict, queued messages dropped by close(), a queued
    // message the link failed to write, a refused publish at a full queue
    // (Debug), a handler that threw), for the application's own logging.
    void onLog(std::function<void(LogLevel, const std::string&)> handler) {
        if (core_) core_->SetLogHandler(std::move(handler));
    }

    // Reconnect after a lost connection (on by default): exponential backoff
    // from initialDelay doubling to maxDelay, each delay varied by +-jitter;
    // every attempt is reported (Reconnecting, then Connected or
    // ReconnectFailed); a login refused by the server ends the retries
    // (GaveUp). Takes effect at the next loss or attempt.
    void setReconnect(const ReconnectOptions& options) {
        if (core_) core_->SetReconnect(options);
    }

    // Connects and waits for the server's verdict: 200 when the login was
    // accepted (the remembered subscriptions are then sent again and a
    // Connected event follows), else the failure: -101, -105, -108, -129
    // from the library, -100 when the connection ended before the verdict,
    // minus the server's refusal code (-401 from the reference server),
    // kLoginTimeout, or kClosed. Reconnect starts only after a login that was
    // accepted. Inside a handler: kConnectStarted (see the threading notes).
    int connect(const ConnectOptions& options) { return core_ ? core_->Connect(options) : kClosed; }

    // Ends reconnect and sender (queued messages not yet written are
    // dropped: flush first to keep them), disconnects; no handler runs after
    // it returns. Final: afterwards every operation returns kClosed.
    void close() {
        if (core_) core_->Close();
    }

    // True while a login is accepted and its connection has not been lost.
    bool connected() const { return core_ != nullptr && core_->Connected(); }

    // The link's results (0 for channels, the number of subjects sent, or a
    // negative code). Before the first login, or while the connection is
    // down, both kinds return NUVIX_SEND_FAILED (-129) for a list that holds
    // a name the link would send. A list is remembered for the replay after
    // a reconnect even when it could not be sent, so it is subscribed once
    // the client is connected; only a list the link refuses as invalid is
    // not. Unsubscribing removes the same names. A channel list the link
    // would send nothing of (only commas and blanks, or a range without
    // start or end such as "AB-") is refused with -140 and not remembered.
    int subscribeChannels(const std::string& list) { return core_ ? core_->SubscribeChannels(list) : kClosed; }
    int unsubscribeChannels(const std::string& list) { return core_ ? core_->UnsubscribeChannels(list) : kClosed; }
    int subscribeSubjects(const std::string& list) { return core_ ? core_->SubscribeSubjects(list) : kClosed; }
    int unsubscribeSubjects(const std::string& list) { return core_ ? core_->UnsubscribeSubjects(list) : kClosed; }

    // The same, and answered: the callback gets the server's answer for
    // every name of the list, in order (600 and 700 accept; 601..605,
    // 701..705 and others refuse), once all have come. A name that got no
    // answer carries why: -129 it could not be sent (also while the
    // connection is down; the list is still sent again after a reconnect),
    // -100 the connection was lost before the answer, -140/-141 the list or
    // name was refused before sending, kClosed. SubscribeResult::code is the
    // first such reason (0 when every name was answered); ok() says that
    // every name was accepted. Returns what the call without callback does.
    int subscribeChannels(const std::string& list, std::function<void(const SubscribeResult&)> answered) {
        return core_ ? core_->SubscribeChannels(list, std::move(answered)) : Closed(std::move(answered));
    }
    int subscribeSubjects(const std::string& list, std::function<void(const SubscribeResult&)> answered) {
        return core_ ? core_->SubscribeSubjects(list, std::move(answered)) : Closed(std::move(answered));
    }
    // The same as a future:
    //     auto answers = client.subscribeChannelsAsync("AB,CD").get();
    //     if (!answers.ok()) ...
    std::future<SubscribeResult> subscribeChannelsAsync(const std::string& list) {
        auto promise = std::make_shared<std::promise<SubscribeResult>>();
        std::future<SubscribeResult> answer = promise->get_future();
        if (core_) {
            core_->SubscribeChannels(list, {}, promise);
        } else {
            promise->set_value(ClosedResult());
        }
        return answer;
    }
    std::future<SubscribeResult> subscribeSubjectsAsync(const std::string& list) {
        auto promise = std::make_shared<std::promise<SubscribeResult>>();
        std::future<SubscribeResult> answer = promise->get_future();
        if (core_) {
            core_->SubscribeSubjects(list, {}, promise);
        } else {
            promise->set_value(ClosedResult());
        }
        return answer;
    }

    // Queues the message and returns at once: 0 queued; kQueueFull when the
    // queue cannot take it (its bytes would pass the limit); -140/-141/-142
    // for a name or payload the link would refuse; kMessageTooLarge above
    // 64 MiB; kClosed. The sender thread writes the queue in order with the
    // link's pacing, waiting while a login or reconnect is under way;
    // consecutive short messages (no name, up to 1012 bytes) go out together,
    // up to 64 KiB in one write (the link's slot 23). A message the link
    // fails to write is reported as PublishFailed. An empty
    // name sends the message in one line when it is short enough; a name
    // sends it in block form under that name.
    int publish(const std::string& channel, std::string_view payload, const std::string& name = {}) {
        return core_ ? core_->Queue(Make(false, channel, payload, name)) : kClosed;
    }
    int publishSubject(const std::string& subject, std::string_view payload) {
        return core_ ? core_->Queue(Make(true, subject, payload, std::string())) : kClosed;
    }
    // Synchronous, on the calling thread: the link's own result (bytes sent
    // or a code). Blocks for the whole paced transfer.
    int publishNow(const std::string& channel, std::string_view payload, const std::string& name = {}) {
        return core_ ? core_->PublishNow(false, channel, name, payload) : kClosed;
    }
    int publishSubjectNow(const std::string& subject, std::string_view payload) {
        return core_ ? core_->PublishNow(true, subject, std::string(), payload) : kClosed;
    }

    // Waits until the queue is empty (every message written or reported as
    // PublishFailed). False when the time ran out, and also when a queued
    // message failed (a PublishFailed event, or dropped by close()) since
    // the previous flush() returned: true means every message queued since
    // then was written. Each call starts a new count. On the sender thread
    // (a PublishFailed handler) it does not wait.
    bool flush(std::chrono::milliseconds timeout) { return core_ == nullptr || core_->Flush(timeout); }

    // The queue's bound in bytes (payload plus names; default 64 MiB).
    void setQueueLimit(std::size_t bytes) {
        if (core_) core_->SetQueueLimit(bytes);
    }
    std::size_t queuedBytes() const { return core_ ? core_->QueuedBytes() : 0; }

    // The counters since the client was made, and the queue as it is now.
    ClientStats stats() const { return core_ ? core_->Stats() : ClientStats(); }

    // The link's settings; each returns the value now in force (0 when moved
    // from). Block delay 10..300 ms (default 100), block size 16..1012 bytes
    // (default 1012), keep-alive 20..86400 s (default 70); 0 or less leaves
    // a setting as it is, others are clamped.
    int setBlockDelay(int ms) { return core_ ? core_->Link()->SetBlockDelay(ms) : 0; }
    int setBlockSize(int bytes) { return core_ ? core_->Link()->SetBlockSize(bytes) : 0; }
    int setKeepAlive(int seconds) { return core_ ? core_->Link()->SetKeepAliveTimeout(seconds) : 0; }

    // The raw interface, for what the layer lacks (the encodings, the
    // version). Do not Advise, Unadvise, Release or Connect through it: the
    // layer owns those.
    INuvix15SELink* link() { return core_ ? core_->Link() : nullptr; }

private:
    static SubscribeResult ClosedResult() {
        SubscribeResult result;
        result.code = kClosed;
        return result;
    }
    // A moved-from client: the callback is a handler, and none runs after
    // the end.
    static int Closed(std::function<void(const SubscribeResult&)>) { return kClosed; }

    static detail::Outgoing Make(bool subject, const std::string& target, std::string_view payload,
                                 const std::string& name) {
        detail::Outgoing m;
        m.subject = subject;
        m.target = target;
        m.hasName = !name.empty();
        m.name = name;
        m.payload.assign(payload.data(), payload.size());
        return m;
    }

    void Reset() {
        if (core_ == nullptr) return;
        detail::ClientCore* core = std::exchange(core_, nullptr);
        core->Close();
        detail::ClientCore::Dispose(core);
    }

    detail::ClientCore* core_ = nullptr;
};

}  // namespace nuvix

#endif  // NUVIX15SE_CLIENT_H
