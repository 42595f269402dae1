// The machinery behind nuvix::Client (NuvixClient.h): the listener that
// relays the link's callbacks to the handlers, the login verdict, the
// reconnect thread and the sender thread with its bounded queue.
//
// Locks: mutex_ guards the state below it and is never held while the link or
// a handler is called. connectMutex_ serialises logins (connect() and the
// reconnect thread) and is held during Connect and the wait for the verdict.
// The gate (NuvixCallbackGate.h) has its own lock.
#ifndef NUVIX15SE_CLIENT_CORE_H
#define NUVIX15SE_CLIENT_CORE_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "Nuvix15SE.h"
#include "NuvixCallbackGate.h"
#include "NuvixClientTypes.h"
#include "NuvixPublishRules.h"
#include "NuvixSubscriptionSet.h"
#include "ResultText.h"

namespace nuvix {
namespace detail {

using ChannelHandler = std::function<void(const ChannelMessage&)>;
using SubjectHandler = std::function<void(const SubjectMessage&)>;
using StatusHandler = std::function<void(const StatusEvent&)>;

// The thread the layer runs for this core, if the current one is one.
inline thread_local const void* tlsWorkerOf = nullptr;

struct Outgoing {
    bool subject = false;
    bool hasName = false;
    std::string target;  // channel or subject
    std::string name;
    std::string payload;
    std::size_t Cost() const { return payload.size() + target.size() + name.size(); }
};

// Where the session stands, as the sender and the reconnect thread see it.
enum class Session { Never, Connecting, Connected, Down };

class ClientCore : public ApplicationListener {
public:
    explicit ClientCore(INuvix15SELink* link) : link_(link), random_(Seed()) {
        link_->Advise(this, &cookie_);
    }
    virtual ~ClientCore() = default;
    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    INuvix15SELink* Link() const { return link_; }

    // ---- handlers ----------------------------------------------------------
    void SetChannelHandler(ChannelHandler h) { Store(channelHandler_, std::move(h)); }
    void SetSubjectHandler(SubjectHandler h) { Store(subjectHandler_, std::move(h)); }
    void SetStatusHandler(StatusHandler h) { Store(statusHandler_, std::move(h)); }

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
            session_ = Session::Connecting;
            wake_.notify_all();
            return kConnectStarted;
        }
        std::lock_guard<std::mutex> serial(connectMutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            options_ = options;
            ++series_;  // a reconnect series in progress gives way
            reconnectRequested_ = false;
            session_ = Session::Connecting;
        }
        const int verdict = Attempt(options);
        if (verdict == NUVIX_LOGIN_ACCEPTED) {
            Replay();
            Emit(StatusKind::Connected, verdict, std::string());
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            if (session_ == Session::Connecting) session_ = Session::Down;
            wake_.notify_all();
        }
        return verdict;
    }

    bool Connected() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return session_ == Session::Connected;
    }

    // ---- subscriptions -----------------------------------------------------
    int SubscribeChannels(const std::string& list) {
        if (gate_.Closed()) return kClosed;
        const int result = link_->SubscribeChannels(list.c_str());
        if (result != NUVIX_INVALID_CHANNEL) Remember(channels_, list, true, false);
        return result;
    }
    int UnsubscribeChannels(const std::string& list) {
        if (gate_.Closed()) return kClosed;
        Remember(channels_, list, false, false);
        return link_->UnsubscribeChannels(list.c_str());
    }
    int SubscribeSubjects(const std::string& list) {
        if (gate_.Closed()) return kClosed;
        const int result = link_->SubscribeSubjects(list.c_str());
        if (result != NUVIX_INVALID_SUBJECT) Remember(subjects_, list, true, true);
        return result;
    }
    int UnsubscribeSubjects(const std::string& list) {
        if (gate_.Closed()) return kClosed;
        Remember(subjects_, list, false, true);
        return link_->UnsubscribeSubjects(list.c_str());
    }

    // ---- publishing --------------------------------------------------------
    int Queue(Outgoing message) {
        if (gate_.Closed()) return kClosed;
        const int check = message.subject ? CheckSubjectMessage(message.target)
                                          : CheckChannelMessage(message.target, message.name, message.payload.size());
        if (check != 0) return check;
        if (message.payload.size() > kMaxMessageBytes) return kMessageTooLarge;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::size_t cost = message.Cost();
            if (queuedBytes_ + cost > queueLimit_) return kQueueFull;
            queuedBytes_ += cost;
            queue_.push_back(std::move(message));
            StartSenderLocked();
        }
        wake_.notify_all();
        return 0;
    }

    int PublishNow(bool subject, const std::string& target, const std::string& name, std::string_view payload) {
        if (gate_.Closed()) return kClosed;
        return Write(subject, target, name.empty() ? nullptr : name.c_str(), payload);
    }

    bool Flush(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto drained = [&] { return queue_.empty() && !writing_; };
        // The sender cannot wait for itself (a handler of a PublishFailed event).
        if (tlsWorkerOf == this && IsSenderThread()) return drained();
        drained_.wait_for(lock, timeout, [&] { return drained() || closing_; });
        return drained();
    }

    void SetQueueLimit(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        queueLimit_ = bytes;
    }
    std::size_t QueuedBytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queuedBytes_;
    }

    // ---- closing -----------------------------------------------------------
    // Marks the client closed, stops the reconnect and the sender, ends the
    // connection and waits for handler calls on other threads. The joins of
    // the layer's threads wait for the destructor when this runs on one of
    // them or inside a handler.
    void Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            session_ = Session::Down;
        }
        wake_.notify_all();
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
    // Nothing may leave these three towards the library: handler exceptions
    // are reported (Guarded), and anything the layer itself might throw
    // here (an allocation) ends the one call.
    void OnChannelMessage(const char* code, int codeLength, const char* messageName, const unsigned char* data,
                          int length) override {
        try {
            GatePass pass(gate_);
            if (!pass) return;
            const std::shared_ptr<ChannelHandler> handler = Load(channelHandler_);
            if (!handler || !*handler) return;
            ChannelMessage message;
            if (code != nullptr && codeLength > 0) {
                message.channel = std::string_view(code, static_cast<std::size_t>(codeLength));
            }
            if (messageName != nullptr) message.name = std::string_view(messageName);
            message.payload = Bytes(data, length);
            Guarded([&] { (*handler)(message); });
        } catch (...) {
        }
    }

    void OnSubjectMessage(const char* subject, const unsigned char* data, int length) override {
        try {
            GatePass pass(gate_);
            if (!pass) return;
            const std::shared_ptr<SubjectHandler> handler = Load(subjectHandler_);
            if (!handler || !*handler) return;
            SubjectMessage message;
            if (subject != nullptr) message.subject = std::string_view(subject);
            message.payload = Bytes(data, length);
            Guarded([&] { (*handler)(message); });
        } catch (...) {
        }
    }

    void OnStatus(int code, const char* text) override {
        try {
            GatePass pass(gate_);
            if (!pass) return;
            NoteStatus(code);
            StatusEvent event;
            event.kind = StatusKind::Report;
            event.code = code;
            if (text != nullptr) event.text = text;
            Deliver(event);
        } catch (...) {
        }
    }

private:
    static std::string_view Bytes(const unsigned char* data, int length) {
        if (data == nullptr || length <= 0) return std::string_view();
        return std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }

    static unsigned Seed() {
        return static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()));
    }

    template <typename H>
    void Store(std::shared_ptr<H>& slot, H handler) {
        auto copy = std::make_shared<H>(std::move(handler));
        std::lock_guard<std::mutex> lock(handlerMutex_);
        slot = std::move(copy);
    }
    template <typename H>
    std::shared_ptr<H> Load(const std::shared_ptr<H>& slot) const {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        return slot;
    }

    // Runs a handler; an exception stops here and becomes a HandlerError
    // event.
    template <typename F>
    void Guarded(F&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            ReportHandlerError(e.what());
        } catch (...) {
            ReportHandlerError("unknown exception");
        }
    }

    // An exception thrown by the status handler while it handles this very
    // event is dropped, so a failing handler cannot loop.
    void ReportHandlerError(const char* what) {
        StatusEvent error;
        error.kind = StatusKind::HandlerError;
        error.code = kHandlerError;
        error.text = what;
        const std::shared_ptr<StatusHandler> handler = Load(statusHandler_);
        if (!handler || !*handler) return;
        try {
            (*handler)(error);
        } catch (...) {
        }
    }

    // Calls the status handler; the caller is inside the gate.
    void Deliver(const StatusEvent& event) {
        const std::shared_ptr<StatusHandler> handler = Load(statusHandler_);
        if (handler && *handler) Guarded([&] { (*handler)(event); });
    }

    // A status event of the layer itself (from a layer thread or a call).
    void Emit(StatusKind kind, int code, std::string text, int attempt = 0,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        GatePass pass(gate_);
        if (!pass) return;
        StatusEvent event;
        event.kind = kind;
        event.code = code;
        event.text = std::move(text);
        event.attempt = attempt;
        event.delay = delay;
        Deliver(event);
    }

    // The verdict of a login in progress, and the loss of an accepted one.
    void NoteStatus(int code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (awaitingVerdict_ && verdict_ == 0) {
            // 200 accepts; the server's refusal comes negated (-200 and
            // below); a connection lost before the verdict ends the attempt.
            // While Connect itself runs, a loss comes from the connection it
            // replaces (its receive thread ends inside Connect), not from
            // the new one, whose receive thread starts as Connect returns.
            if (code == NUVIX_CONNECTION_LOST && linkConnecting_) return;
            if (code == NUVIX_LOGIN_ACCEPTED || code <= -200 || code == NUVIX_CONNECTION_LOST) {
                verdict_ = code;
                if (code == NUVIX_LOGIN_ACCEPTED) session_ = Session::Connected;
                verdictChanged_.notify_all();
            }
            return;
        }
        if (code == NUVIX_CONNECTION_LOST && session_ == Session::Connected) {
            if (reconnect_.enabled && !closing_) {
                session_ = Session::Connecting;
                reconnectRequested_ = true;
                lostCode_ = code;
                ++series_;
            } else {
                session_ = Session::Down;
            }
            wake_.notify_all();
        }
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
        } else if (sent > 0) {
            result = NUVIX_CONNECT_FAILED;  // no other positive result is defined
        }
        awaitingVerdict_ = false;
        lock.unlock();
        if (result != NUVIX_LOGIN_ACCEPTED && sent == NUVIX_LOGIN_SENT) link_->Disconnect();
        wake_.notify_all();
        return result;
    }

    // Sends every remembered subscription again (after a login).
    void Replay() {
        std::string channels;
        std::string subjects;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            channels = channels_.Joined();
            subjects = subjects_.Joined();
        }
        if (!channels.empty()) link_->SubscribeChannels(channels.c_str());
        if (!subjects.empty()) link_->SubscribeSubjects(subjects.c_str());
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
        if (subject) return link_->PublishSubjectMessage(target.c_str(), bytes, length);
        return link_->PublishChannelMessage(target.c_str(), name, bytes, length);
    }
    int Write(const Outgoing& m) { return Write(m.subject, m.target, m.hasName ? m.name.c_str() : nullptr, m.payload); }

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
        std::chrono::milliseconds delay = immediate ? std::chrono::milliseconds(0) : reconnect_.initialDelay;
        int lastCode = immediate ? kConnectStarted : lostCode_;
        for (int attempt = 1;; ++attempt) {
            const std::chrono::milliseconds wait = Jittered(delay);
            lock.unlock();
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
                Emit(StatusKind::Connected, result, std::string(), attempt);
                return;
            }
            Emit(StatusKind::ReconnectFailed, result, std::string(), attempt);
            lock.lock();
            if (closing_ || series_ != series) return;
            const bool refused = result <= -200 && result > -1000;
            if (refused || !reconnect_.enabled) {
                session_ = Session::Down;
                wake_.notify_all();
                lock.unlock();
                if (refused) Emit(StatusKind::GaveUp, result, std::string(), attempt);
                return;
            }
            lastCode = result;
            delay = std::min(delay.count() == 0 ? reconnect_.initialDelay : delay * 2, reconnect_.maxDelay);
        }
    }

    void SenderLoop() {
        tlsWorkerOf = this;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Messages wait while a login is under way (or none was made yet),
            // so a reconnect does not cost them; otherwise they go out, and a
            // write on a dead connection fails and is reported.
            wake_.wait(lock, [&] {
                return closing_ || (!queue_.empty() && session_ != Session::Never && session_ != Session::Connecting);
            });
            if (closing_) break;
            Outgoing message = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            const int result = Write(message);
            if (result < 0) Emit(StatusKind::PublishFailed, result, message.target);
            lock.lock();
            queuedBytes_ -= message.Cost();
            writing_ = false;
            drained_.notify_all();
        }
        queue_.clear();
        queuedBytes_ = 0;
        drained_.notify_all();
    }

    INuvix15SELink* const link_;
    int cookie_ = 0;
    CallbackGate gate_;

    mutable std::mutex handlerMutex_;
    std::shared_ptr<ChannelHandler> channelHandler_;
    std::shared_ptr<SubjectHandler> subjectHandler_;
    std::shared_ptr<StatusHandler> statusHandler_;

    std::mutex connectMutex_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;            // the reconnect and sender threads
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
    std::minstd_rand random_;
    SubscriptionSet channels_;
    SubscriptionSet subjects_;
    std::deque<Outgoing> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t queueLimit_ = std::size_t{64} * 1024 * 1024;
    bool writing_ = false;
    std::thread connector_;
    std::thread sender_;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_CLIENT_CORE_H
