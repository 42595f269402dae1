// The machinery behind nuvix::Client (NuvixClient.h): the login verdict,
// the reconnect thread with the replay of the subscriptions, and the sender
// thread with its bounded queue. The handlers are reached through the relay
// (NuvixHandlerRelay.h).
//
// Locks: mutex_ guards the state below it and is never held while the link or
// a handler is called. connectMutex_ serialises logins (connect() and the
// reconnect thread) and is held during Connect and the wait for the verdict.
// subscribeMutex_ serialises the subscription writes, so the answers come
// in the order the tracker (NuvixSubscribeAnswers.h) was told; it may be
// taken under connectMutex_ (the replay), never the other way round.
// The gate (NuvixCallbackGate.h) and the tracker have their own locks.
#ifndef NUVIX15SE_CLIENT_CORE_H
#define NUVIX15SE_CLIENT_CORE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Nuvix15SE.h"
#include "NuvixCallbackGate.h"
#include "NuvixClientTypes.h"
#include "NuvixHandlerRelay.h"
#include "NuvixPublishQueue.h"
#include "NuvixPublishRules.h"
#include "NuvixSubscribeAnswers.h"
#include "NuvixSubscriptionSet.h"
#include "ResultText.h"

namespace nuvix {
namespace detail {

// The thread the layer runs for this core, if the current one is one.
inline thread_local const void* tlsWorkerOf = nullptr;

// Where the session stands, as the sender and the reconnect thread see it.
enum class Session { Never, Connecting, Connected, Down };

class ClientCore : public HandlerRelay {
public:
    explicit ClientCore(INuvix15SELink* link) : link_(link), random_(Seed()) {
        link_->Advise(this, &cookie_);
    }
    virtual ~ClientCore() = default;
    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    INuvix15SELink* Link() const { return link_; }

    void SetReconnect(const ReconnectOptions& options) {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect_ = options;
        if (reconnect_.initialDelay.count() < 0) reconnect_.initialDelay = std::chrono::milliseconds(0);
        if (reconnect_.maxDelay < reconnect_.initialDelay) reconnect_.maxDelay = reconnect_.initialDelay;
        reconnect_.jitter = std::min(std::max(reconnect_.jitter, 0.0), 1.0);
    }

    // ---- connecting --------------------------------------------------------
    int Connect(const ConnectOptions& options) {
        if (gate_.Closed()) return kClosed;
        StartConnector();
        if (OnOwnThread()) {
            // The verdict comes on the receive thread, which a handler may be
            // holding right now: the attempt runs on the reconnect thread.
            std::lock_guard<std::mutex> lock(mutex_);
            options_ = options;
            connectNow_ = true;
            ++series_;
            lastDelay_ = std::chrono::milliseconds(0);  // a new connect starts the doubling afresh
            session_ = Session::Connecting;
            WakeWorkers();
            return kConnectStarted;
        }
        Settle(answers_.AbandonAll(NUVIX_CONNECTION_LOST));
        int verdict = 0;
        {
            std::lock_guard<std::mutex> serial(connectMutex_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                options_ = options;
                ++series_;  // a reconnect series in progress gives way
                lastDelay_ = std::chrono::milliseconds(0);
                reconnectRequested_ = false;
                session_ = Session::Connecting;
            }
            verdict = Attempt(options);
            if (verdict == NUVIX_LOGIN_ACCEPTED) Replay();
        }
        if (verdict == NUVIX_LOGIN_ACCEPTED) {
            Emit(StatusKind::Connected, verdict, std::string());
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            if (session_ == Session::Connecting) session_ = Session::Down;
            WakeWorkers();
        }
        return verdict;
    }

    bool Connected() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return session_ == Session::Connected;
    }

    // ---- subscriptions -----------------------------------------------------
    // A list the link would send nothing of (only blanks and commas, or a
    // range without a start or an end, which stops the whole list) is
    // refused with -140 and not remembered.
    int SubscribeChannels(const std::string& list, SubscribeCallback done = {},
                          std::shared_ptr<std::promise<SubscribeResult>> promise = {}) {
        const std::vector<std::string> words = ListWords(list);
        auto call = SubscribeAnswers::NewCall(words, std::move(done), NUVIX_SEND_FAILED);
        call->promise = std::move(promise);
        if (gate_.Closed()) return Refuse(call, kClosed);
        if (words.empty() || !std::all_of(words.begin(), words.end(), ChannelNameSendable)) {
            return Refuse(call, NUVIX_INVALID_CHANNEL);
        }
        int result = 0;
        {
            std::lock_guard<std::mutex> serial(subscribeMutex_);
            result = WriteChannels(call, list, true);
        }
        Remember(channels_, list, true, false);
        Settle(answers_.Seal(call));
        return result;
    }
    int UnsubscribeChannels(const std::string& list) {
        if (gate_.Closed()) return kClosed;
        const std::vector<std::string> words = ListWords(list);
        Remember(channels_, list, false, false);
        const bool sendable = !words.empty() && std::all_of(words.begin(), words.end(), ChannelNameSendable);
        if (!sendable) return link_->UnsubscribeChannels(list.c_str());
        auto call = SubscribeAnswers::NewCall(words, {}, NUVIX_SEND_FAILED);
        std::lock_guard<std::mutex> serial(subscribeMutex_);
        const int result = WriteChannels(call, list, false);
        answers_.Seal(call);
        return result;
    }
    // One line per subject, as the link sends them; written one by one so
    // that a failed line is known by its name.
    int SubscribeSubjects(const std::string& list, SubscribeCallback done = {},
                          std::shared_ptr<std::promise<SubscribeResult>> promise = {}) {
        const std::vector<std::string> words = ListWords(list);
        auto call = SubscribeAnswers::NewCall(words, std::move(done), NUVIX_SEND_FAILED);
        call->promise = std::move(promise);
        if (gate_.Closed()) return Refuse(call, kClosed);
        if (words.empty()) {
            Refuse(call, NUVIX_INVALID_SUBJECT);
            return link_->SubscribeSubjects(list.c_str());
        }
        int sent = 0;
        {
            std::lock_guard<std::mutex> serial(subscribeMutex_);
            sent = WriteSubjects(call, true);
        }
        Remember(subjects_, list, true, true);
        Settle(answers_.Seal(call));
        return SubjectResult(list, sent);
    }
    int UnsubscribeSubjects(const std::string& list) {
        if (gate_.Closed()) return kClosed;
        const std::vector<std::string> words = ListWords(list);
        Remember(subjects_, list, false, true);
        if (words.empty()) return link_->UnsubscribeSubjects(list.c_str());
        auto call = SubscribeAnswers::NewCall(words, {}, NUVIX_SEND_FAILED);
        std::lock_guard<std::mutex> serial(subscribeMutex_);
        const int sent = WriteSubjects(call, false);
        answers_.Seal(call);
        return SubjectResult(list, sent);
    }

    // ---- publishing --------------------------------------------------------
    int Queue(Outgoing message) {
        if (gate_.Closed()) return kClosed;
        const int check = message.subject ? CheckSubjectMessage(message.target, message.payload.size())
                                          : CheckChannelMessage(message.target, message.name, message.payload.size());
        if (check != 0) return check;
        if (message.payload.size() > kMaxMessageBytes) return kMessageTooLarge;
        bool wasIdle = false;
        {
            std::unique_lock<std::mutex> lock = LockBriefly();
            if (!queue_.TryPush(std::move(message), &wasIdle)) {
                lock.unlock();
                Log(LogLevel::Debug, "publish refused: the queue is full (" + std::to_string(QueuedBytes()) + " bytes wait)");
                return kQueueFull;
            }
            StartSenderLocked();
        }
        // Only the first message after the queue ran empty wakes the sender:
        // while messages wait, it is writing them or waiting for a login,
        // and the end of that wakes it anyway.
        if (wasIdle) sendable_.notify_one();
        return 0;
    }

    int PublishNow(bool subject, const std::string& target, const std::string& name, std::string_view payload) {
        if (gate_.Closed()) return kClosed;
        return Write(subject, target, name.empty() ? nullptr : name.c_str(), payload);
    }

    // True when the queue is drained and no queued message failed since the
    // previous Flush returned; each call starts a new count.
    bool Flush(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto drained = [&] { return queue_.Drained(); };
        // The sender cannot wait for itself (a handler of a PublishFailed event).
        if (!(tlsWorkerOf == this && IsSenderThread())) {
            drained_.wait_for(lock, timeout, [&] { return drained() || closing_; });
        }
        const bool clean = drained() && failedSinceFlush_ == 0;
        failedSinceFlush_ = 0;
        return clean;
    }

    ClientStats Stats() const {
        ClientStats stats;
        stats.messagesReceived = messagesReceived_.load(std::memory_order_relaxed);
        stats.bytesReceived = bytesReceived_.load(std::memory_order_relaxed);
        stats.messagesPublished = messagesPublished_.load(std::memory_order_relaxed);
        stats.bytesPublished = bytesPublished_.load(std::memory_order_relaxed);
        stats.publishFailures = publishFailures_.load(std::memory_order_relaxed);
        stats.reconnects = reconnects_.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(mutex_);
        stats.queuedMessages = queue_.Count();
        stats.queuedBytes = queue_.Bytes();
        return stats;
    }

    void SetQueueLimit(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.SetLimit(bytes);
    }
    std::size_t QueuedBytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.Bytes();
    }

    // ---- closing -----------------------------------------------------------
    // Marks the client closed, stops the reconnect and the sender, ends the
    // connection and waits for handler calls on other threads. The joins of
    // the layer's threads wait for the destructor when this runs on one of
    // them or inside a handler.
    void Close() {
        std::size_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!closing_) dropped = queue_.Waiting();
            closing_ = true;
            session_ = Session::Down;
        }
        if (dropped != 0) {
            Log(LogLevel::Warning, "closing: " + std::to_string(dropped) + " queued message" + (dropped == 1 ? "" : "s") +
                                       " not written (flush() first to keep them)");
        }
        Settle(answers_.AbandonAll(kClosed));
        WakeWorkers();
        verdictChanged_.notify_all();
        drained_.notify_all();
        link_->Disconnect();
        gate_.CloseAndWait();
        if (OnOwnThread()) return;
        JoinWorkers();
        // A connect() on another application thread ends soon (its wait for
        // the verdict sees the close); the connection it may have opened
        // is then closed here.
        std::lock_guard<std::mutex> serial(connectMutex_);
        link_->Disconnect();
    }

    // Called by ~Client after Close(): joins the threads, releases the link
    // and deletes the core, on another thread when the destructor runs where
    // the link must not be released (inside a handler or on a layer thread).
    static void Dispose(ClientCore* core) {
        if (core->OnOwnThread()) {
            std::thread([core] { core->Finish(); }).detach();
        } else {
            core->Finish();
        }
    }

    // ---- ApplicationListener (the link's callbacks) --------------------------
    // The link's status reports (the message callbacks are the relay's);
    // nothing leaves towards the library.
    void OnStatus(int code, const char* text) override {
        try {
            GatePass pass(gate_);
            if (!pass) return;
            const Loss loss = NoteStatus(code);  // the verdict and losses, before the handler sees the report
            if (loss != Loss::None) {
                Log(LogLevel::Warning, std::string("connection lost; ") +
                                           (loss == Loss::Reconnecting ? "reconnecting" : "reconnect is off"));
            }
            StatusEvent event;
            event.kind = StatusKind::Report;
            event.code = code;
            if (text != nullptr) event.text = text;
            Deliver(event);
            SubscribeAnswers::Settled settled;
            if (!answers_.Answer(code, event.text, &settled) && code == NUVIX_CONNECTION_LOST) {
                settled = answers_.AbandonAll(code);
            }
            Settle(settled);
        } catch (...) {
        }
    }

private:
    static unsigned Seed() {
        return static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()));
    }

    // What a report did to an accepted session.
    enum class Loss { None, Reconnecting, Down };

    // The verdict of a login in progress, and the loss of an accepted one.
    Loss NoteStatus(int code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (awaitingVerdict_ && verdict_ == 0) {
            // 200 accepts; the server's refusal comes negated (-200 and
            // below); a connection lost before the verdict ends the attempt.
            // While Connect itself runs, a loss comes from the connection it
            // replaces (its receive thread ends inside Connect), not from
            // the new one, whose receive thread starts as Connect returns.
            if (code == NUVIX_CONNECTION_LOST && linkConnecting_) return Loss::None;
            if (DecidesLogin(code)) {
                verdict_ = code;
                if (code == NUVIX_LOGIN_ACCEPTED) {
                    session_ = Session::Connected;
                    connectedAt_ = std::chrono::steady_clock::now();
                }
                verdictChanged_.notify_all();
            }
            return Loss::None;
        }
        if (code == NUVIX_CONNECTION_LOST && session_ == Session::Connected) {
            Loss loss = Loss::Down;
            if (reconnect_.enabled && !closing_) {
                session_ = Session::Connecting;
                reconnectRequested_ = true;
                lostCode_ = code;
                ++series_;
                loss = Loss::Reconnecting;
                if (std::chrono::steady_clock::now() - connectedAt_ >= reconnect_.stableAfter) {
                    lastDelay_ = std::chrono::milliseconds(0);
                }
            } else {
                session_ = Session::Down;
            }
            WakeWorkers();
            return closing_ ? Loss::None : loss;
        }
        return Loss::None;
    }

    // The reconnect thread and the sender both wait for state changes.
    void WakeWorkers() {
        wake_.notify_all();
        sendable_.notify_all();
    }

    bool OnOwnThread() const { return tlsWorkerOf == this || gate_.InsideHere(); }
    bool IsSenderThread() const { return sender_.get_id() == std::this_thread::get_id(); }

    // One login: Connect, then the verdict. Runs under connectMutex_.
    int Attempt(const ConnectOptions& o) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_) return kClosed;
            awaitingVerdict_ = true;
            linkConnecting_ = true;
            verdict_ = 0;
        }
        const char* proxy = o.proxyHost.empty() ? nullptr : o.proxyHost.c_str();
        const int sent = link_->Connect(o.host.c_str(), o.port, proxy, o.proxyPort, o.user.c_str(),
                                        o.loginWord2.c_str(), o.loginWord3.c_str(), o.password.c_str());
        std::unique_lock<std::mutex> lock(mutex_);
        linkConnecting_ = false;
        int result = sent;
        if (sent == NUVIX_LOGIN_SENT) {
            const auto limit = o.loginTimeout.count() > 0 ? o.loginTimeout : std::chrono::milliseconds(10000);
            verdictChanged_.wait_for(lock, limit, [&] { return verdict_ != 0 || closing_; });
            result = closing_ ? kClosed : verdict_ != 0 ? verdict_ : kLoginTimeout;
        } else if (sent >= 0) {
            result = NUVIX_CONNECT_FAILED;  // no other result of Connect is a success
        }
        awaitingVerdict_ = false;
        lock.unlock();
        if (result == kLoginTimeout) {
            Log(LogLevel::Warning, "no login verdict from " + o.host + ":" + std::to_string(o.port) + " within " +
                                       std::to_string(o.loginTimeout.count()) + " ms; disconnecting");
        }
        if (result != NUVIX_LOGIN_ACCEPTED && sent == NUVIX_LOGIN_SENT) link_->Disconnect();
        WakeWorkers();
        return result;
    }

    // The link counts the subjects whose line was sent: 0 for a list with a
    // subject it would send means every write failed, the case a channel
    // list reports as NUVIX_SEND_FAILED (before the first login, or while
    // the connection is down). Both kinds then give that result.
    static int SubjectResult(const std::string& list, int sent) {
        if (sent != 0) return sent;
        const std::vector<std::string> words = ListWords(list);
        const bool sendable = std::any_of(words.begin(), words.end(), SubjectNameSendable);
        return sendable ? NUVIX_SEND_FAILED : sent;
    }

    // Sends every remembered subscription again (after a login); their
    // answers are announced like any others, with nobody waiting.
    void Replay() {
        std::string channels;
        std::string subjects;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            channels = channels_.Joined();
            subjects = subjects_.Joined();
        }
        std::lock_guard<std::mutex> serial(subscribeMutex_);
        if (!channels.empty()) {
            auto call = SubscribeAnswers::NewCall(ListWords(channels), {}, NUVIX_SEND_FAILED);
            WriteChannels(call, channels, true);
            answers_.Seal(call);
        }
        if (!subjects.empty()) {
            auto call = SubscribeAnswers::NewCall(ListWords(subjects), {}, NUVIX_SEND_FAILED);
            WriteSubjects(call, true);
            answers_.Seal(call);
        }
    }

    // Writes a channel list in one call of the link, its names announced
    // first. Under subscribeMutex_.
    int WriteChannels(const std::shared_ptr<SubscribeAnswers::Call>& call, const std::string& list, bool subscribe) {
        const std::size_t names = call->result.answers.size();
        for (std::size_t i = 0; i < names; ++i) answers_.Expect(call, false, i);
        const int result = subscribe ? link_->SubscribeChannels(list.c_str()) : link_->UnsubscribeChannels(list.c_str());
        if (result < 0) {
            for (std::size_t i = 0; i < names; ++i) answers_.GiveUp(call, i, result);
        }
        return result;
    }

    // Writes the call's subjects one line each; returns the lines written.
    // A name the link refuses (too long) still goes to the link, which
    // reports it; one that would break the line is not sent. Under
    // subscribeMutex_.
    int WriteSubjects(const std::shared_ptr<SubscribeAnswers::Call>& call, bool subscribe) {
        int sent = 0;
        for (std::size_t i = 0; i < call->result.answers.size(); ++i) {
            const std::string name = call->result.answers[i].name;
            if (!SubjectNameSendable(name)) {
                if (!HoldsLineBreakOrNul(name)) {
                    subscribe ? link_->SubscribeSubjects(name.c_str()) : link_->UnsubscribeSubjects(name.c_str());
                }
                answers_.GiveUp(call, i, NUVIX_INVALID_SUBJECT);
                continue;
            }
            answers_.Expect(call, true, i);
            const int result =
                subscribe ? link_->SubscribeSubjects(name.c_str()) : link_->UnsubscribeSubjects(name.c_str());
            if (result > 0) {
                sent += result;
            } else {
                answers_.GiveUp(call, i, result < 0 ? result : NUVIX_SEND_FAILED);
            }
        }
        return sent;
    }

    // A call refused before anything was written.
    int Refuse(const std::shared_ptr<SubscribeAnswers::Call>& call, int code) {
        call->result.code = code;
        for (std::size_t i = 0; i < call->result.answers.size(); ++i) answers_.GiveUp(call, i, code);
        Settle(answers_.Seal(call));
        return code;
    }

    // Runs the callbacks of settled calls (through the gate: none after
    // close) and keeps their promises (always: a future never hangs).
    void Settle(const SubscribeAnswers::Settled& settled) {
        for (const std::shared_ptr<SubscribeAnswers::Call>& call : settled) {
            if (call->promise) {
                try {
                    call->promise->set_value(call->result);
                } catch (...) {
                }
            }
            if (!call->done) continue;
            GatePass pass(gate_);
            if (!pass) continue;
            Guarded([&] { call->done(call->result); });
        }
    }

    void Remember(SubscriptionSet& set, const std::string& list, bool add, bool subjects) {
        std::vector<std::string> words = ListWords(list);
        if (subjects) {
            words.erase(std::remove_if(words.begin(), words.end(), [](const std::string& w) {
                            return !SubjectNameSendable(w);
                        }),
                        words.end());
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (add) {
            set.Add(words);
        } else {
            set.Remove(words);
        }
    }

    int Write(bool subject, const std::string& target, const char* name, std::string_view payload) {
        if (payload.size() > static_cast<std::size_t>(INT32_MAX)) return NUVIX_INVALID_DATA;
        const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
        const int length = static_cast<int>(payload.size());
        const int result = subject ? link_->PublishSubjectMessage(target.c_str(), bytes, length)
                                   : link_->PublishChannelMessage(target.c_str(), name, bytes, length);
        if (result >= 0) {
            messagesPublished_.fetch_add(1, std::memory_order_relaxed);
            bytesPublished_.fetch_add(payload.size(), std::memory_order_relaxed);
        } else {
            publishFailures_.fetch_add(1, std::memory_order_relaxed);
        }
        return result;
    }
    int Write(const Outgoing& m) { return Write(m.subject, m.target, m.hasName ? m.name.c_str() : nullptr, m.payload); }

    // A run taken from the queue: one message through its own slot, several
    // short ones through slot 23, which writes their lines together. The
    // results, one per message, go to results.
    void WriteRun(const std::vector<Outgoing>& run, std::vector<int>* results) {
        results->assign(run.size(), NUVIX_SEND_FAILED);
        if (run.size() == 1) {
            (*results)[0] = Write(run[0]);
            return;
        }
        plain_.clear();
        for (const Outgoing& m : run) {
            plain_.push_back(NuvixMessage{m.target.c_str(), nullptr,
                                          reinterpret_cast<const unsigned char*>(m.payload.data()),
                                          static_cast<int>(m.payload.size()), m.subject ? 1 : 0});
        }
        link_->PublishMessages(plain_.data(), static_cast<int>(plain_.size()), results->data());
        std::uint64_t written = 0;
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < run.size(); ++i) {
            if ((*results)[i] < 0) continue;
            ++written;
            bytes += run[i].payload.size();
        }
        messagesPublished_.fetch_add(written, std::memory_order_relaxed);
        bytesPublished_.fetch_add(bytes, std::memory_order_relaxed);
        publishFailures_.fetch_add(run.size() - written, std::memory_order_relaxed);
    }

    // ---- the layer's threads -------------------------------------------------
    void StartConnector() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connector_.joinable() && !closing_) connector_ = std::thread([this] { ConnectorLoop(); });
    }
    void StartSenderLocked() {
        if (!sender_.joinable() && !closing_) sender_ = std::thread([this] { SenderLoop(); });
    }

    void JoinWorkers() {
        std::thread connector;
        std::thread sender;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connector.swap(connector_);
            sender.swap(sender_);
        }
        if (connector.joinable()) connector.join();
        if (sender.joinable()) sender.join();
        // A login that was under way when Close began may have succeeded.
        link_->Disconnect();
    }

    void Finish() {
        JoinWorkers();
        link_->Unadvise(cookie_);
        link_->Release();
        delete this;
    }

    std::chrono::milliseconds Jittered(std::chrono::milliseconds delay) {
        if (reconnect_.jitter <= 0.0 || delay.count() <= 0) return delay;
        std::uniform_real_distribution<double> spread(-reconnect_.jitter, reconnect_.jitter);
        const double ms = static_cast<double>(delay.count()) * (1.0 + spread(random_));
        return std::chrono::milliseconds(static_cast<long long>(ms < 0.0 ? 0.0 : ms));
    }

    void ConnectorLoop() {
        tlsWorkerOf = this;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return closing_ || reconnectRequested_ || connectNow_; });
            if (closing_) return;
            const bool now = connectNow_;
            connectNow_ = false;
            reconnectRequested_ = false;
            lock.unlock();
            RunSeries(now);
            lock.lock();
        }
    }

    // Attempts until a login is accepted, the server refuses it, the client
    // closes or connect() starts a new series.
    void RunSeries(bool immediate) {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t series = series_;
        // After a short-lived connection the doubling goes on where it was.
        std::chrono::milliseconds delay = immediate                 ? std::chrono::milliseconds(0)
                                          : lastDelay_.count() == 0 ? reconnect_.initialDelay
                                                                    : std::min(lastDelay_ * 2, reconnect_.maxDelay);
        int lastCode = immediate ? kConnectStarted : lostCode_;
        for (int attempt = 1;; ++attempt) {
            if (!immediate || delay.count() > 0) lastDelay_ = delay;
            const std::chrono::milliseconds wait = Jittered(delay);
            const std::string where = options_.host + ":" + std::to_string(options_.port);
            lock.unlock();
            Log(LogLevel::Info, "reconnect attempt " + std::to_string(attempt) + " to " + where + " in " +
                                    std::to_string(wait.count()) + " ms, after: " + ResultText(lastCode));
            Emit(StatusKind::Reconnecting, lastCode, std::string(), attempt, wait);
            lock.lock();
            wake_.wait_for(lock, wait, [&] { return closing_ || series_ != series; });
            if (closing_ || series_ != series) return;
            lock.unlock();
            int result = kClosed;
            {
                std::lock_guard<std::mutex> serial(connectMutex_);
                ConnectOptions options;
                bool current = false;
                {
                    std::lock_guard<std::mutex> inner(mutex_);
                    current = series_ == series && !closing_;
                    options = options_;
                }
                if (!current) return;
                result = Attempt(options);
                if (result == NUVIX_LOGIN_ACCEPTED) Replay();
            }
            if (result == NUVIX_LOGIN_ACCEPTED) {
                if (!immediate) reconnects_.fetch_add(1, std::memory_order_relaxed);
                Log(LogLevel::Info, std::string(immediate ? "connected to " : "connected again to ") + where +
                                        " (attempt " + std::to_string(attempt) + "); the subscriptions were sent again");
                Emit(StatusKind::Connected, result, std::string(), attempt);
                return;
            }
            Log(LogLevel::Warning, "reconnect attempt " + std::to_string(attempt) + " to " + where +
                                       " failed: " + ResultText(result) + " (" + std::to_string(result) + ")");
            Emit(StatusKind::ReconnectFailed, result, std::string(), attempt);
            lock.lock();
            if (closing_ || series_ != series) return;
            const bool refused = IsLoginRefusal(result);
            if (refused || !reconnect_.enabled) {
                session_ = Session::Down;
                WakeWorkers();
                lock.unlock();
                if (refused) {
                    Log(LogLevel::Error, "the server refused the login (" + std::to_string(result) +
                                             "): no more reconnect attempts");
                    Emit(StatusKind::GaveUp, result, std::string(), attempt);
                }
                return;
            }
            lastCode = result;
            delay = std::min(delay.count() == 0 ? reconnect_.initialDelay : delay * 2, reconnect_.maxDelay);
        }
    }

    // mutex_ for a short piece of work. publish() and the sender hold it only
    // for a push or a take, so a thread that finds it held tries again a few
    // times, giving way to the holder, before it sleeps on it: under a stream
    // of publishes a sleep and a wake cost far more than the wait.
    std::unique_lock<std::mutex> LockBriefly() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        for (int i = 0; i < 16 && !lock.owns_lock(); ++i) {
            std::this_thread::yield();
            lock.try_lock();
        }
        if (!lock.owns_lock()) lock.lock();
        return lock;
    }

    // The most bytes (payload and names) and messages of one run: what the
    // link writes at once.
    static constexpr std::size_t kRunBytes = 64 * 1024;
    static constexpr std::size_t kRunMessages = 1024;

    void SenderLoop() {
        tlsWorkerOf = this;
        std::vector<Outgoing> run;
        std::vector<int> results;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Messages wait while a login is under way (or none was made yet),
            // so a reconnect does not cost them; otherwise they go out, and a
            // write on a dead connection fails and is reported.
            sendable_.wait(lock, [&] {
                return closing_ || (queue_.HasWaiting() && session_ != Session::Never && session_ != Session::Connecting);
            });
            if (closing_) break;
            queue_.TakeRun(&run, kRunBytes, kRunMessages);
            lock.unlock();
            WriteRun(run, &results);
            std::size_t bytes = 0;
            std::size_t failed = 0;
            for (std::size_t i = 0; i < run.size(); ++i) {
                bytes += run[i].Cost();
                const int result = results[i];
                if (result >= 0) continue;
                ++failed;
                Log(LogLevel::Error, "a queued message to " + run[i].target + " could not be written: " +
                                         ResultText(result) + " (" + std::to_string(result) + ")");
                Emit(StatusKind::PublishFailed, result, run[i].target);
            }
            const std::size_t count = run.size();
            run.clear();  // the payloads are freed outside the lock
            lock = LockBriefly();
            failedSinceFlush_ += failed;
            queue_.Written(count, bytes);
            // flush() waits for the drain; a message written while others
            // wait does not end its wait.
            if (queue_.Drained()) drained_.notify_all();
        }
        failedSinceFlush_ += queue_.DropWaiting();  // never written: close() came first
        drained_.notify_all();
    }

    INuvix15SELink* const link_;
    int cookie_ = 0;

    std::mutex connectMutex_;
    std::mutex subscribeMutex_;
    SubscribeAnswers answers_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;            // the reconnect thread
    std::condition_variable sendable_;        // the sender: work or a state change
    std::condition_variable verdictChanged_;  // a login's verdict
    std::condition_variable drained_;         // flush()
    bool closing_ = false;
    Session session_ = Session::Never;
    ConnectOptions options_;
    ReconnectOptions reconnect_;
    bool awaitingVerdict_ = false;
    bool linkConnecting_ = false;  // inside link_->Connect
    int verdict_ = 0;
    bool reconnectRequested_ = false;
    bool connectNow_ = false;
    int lostCode_ = 0;
    std::uint64_t series_ = 0;
    std::atomic<std::uint64_t> messagesPublished_{0};
    std::atomic<std::uint64_t> bytesPublished_{0};
    std::atomic<std::uint64_t> publishFailures_{0};
    std::atomic<std::uint64_t> reconnects_{0};
    std::chrono::steady_clock::time_point connectedAt_;  // the last accepted login
    std::chrono::milliseconds lastDelay_{0};  // of the last reconnect attempt; 0 after a stable connection
    std::minstd_rand random_;
    SubscriptionSet channels_;
    SubscriptionSet subjects_;
    PublishQueue queue_;
    std::vector<NuvixMessage> plain_;  // the sender's, for slot 23
    // Queued messages that failed or were dropped since Flush last returned.
    std::size_t failedSinceFlush_ = 0;
    std::thread connector_;
    std::thread sender_;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_CLIENT_CORE_H
