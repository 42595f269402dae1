// A small stand-in for the C++ layer over INuvix15SELink, with the same
// names, used by the nuvix tool when the layer's headers are not in the
// source tree. It publishes synchronously (the queue is always empty),
// reconnects from a thread of its own and subscribes again.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Nuvix15SE.h"
#include "ResultText.h"

namespace nuvix {

constexpr int kQueueFull = -1001;

// An empty proxyHost means a direct connection. loginTimeout covers only the wait for the verdict
// after Connect has returned, not the time Connect itself takes.
struct ConnectOptions {
    std::string host = "127.0.0.1";
    int port = 7474;
    std::string proxyHost;
    int proxyPort = 0;
    std::string user = "demo";
    std::string loginWord2 = "nuvix";
    std::string loginWord3 = "1.0";
    std::string password;
    std::chrono::milliseconds loginTimeout{10000};
};
struct ReconnectOptions {
    bool enabled = true;
    std::chrono::milliseconds initialDelay{500};
    std::chrono::milliseconds maxDelay{30000};
    double jitter = 0.25;
};
// The fields are views that own nothing, so a handler that keeps a message beyond its call must
// copy the bytes. name is empty when the link gave a null name, which differs from a name of
// length zero.
struct ChannelMessage {
    std::string_view channel;
    std::optional<std::string_view> name;
    std::string_view payload;
};
struct SubjectMessage {
    std::string_view subject;
    std::string_view payload;
};
enum class StatusKind { Report, Connected, Reconnecting, ReconnectFailed, GaveUp, HandlerError, PublishFailed };
struct StatusEvent {
    StatusKind kind;
    int code;
    std::string text;
    const char* describe() const { return ResultText(code); }
};

// Shared by the caller's threads, the reconnect thread and whichever thread the link reports on.
// lock_ guards the verdict, the two flags and the remembered lists, and is never held while a
// handler runs, so a handler may subscribe. Handlers and options are stored without the lock and
// must be set before connect().
class Client {
public:
    Client() {
        if (!CreateNuvix15SELink(&link_)) throw std::runtime_error("cannot create a link");
        link_->Advise(&relay_, &cookie_);
    }
    // The order matters: close() joins the reconnect thread, which uses link_, before the listener
    // is withdrawn and the link released.
    ~Client() {
        close();
        link_->Unadvise(cookie_);
        link_->Release();
    }
    // relay_ holds a pointer to this very object and the link is owned by it, so a copy would
    // share both.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void onChannelMessage(std::function<void(const ChannelMessage&)> h) { channelHandler_ = std::move(h); }
    void onSubjectMessage(std::function<void(const SubjectMessage&)> h) { subjectHandler_ = std::move(h); }
    void onStatus(std::function<void(const StatusEvent&)> h) { statusHandler_ = std::move(h); }
    void setReconnect(const ReconnectOptions& options) { reconnect_ = options; }

    // The reconnect thread starts only after an accepted login, so a failed first connect is
    // returned and not retried. The joinable() test keeps a second call from replacing a running
    // thread, which would end the program.
    int connect(const ConnectOptions& options) {
        options_ = options;
        const int verdict = Login();
        if (verdict == NUVIX_LOGIN_ACCEPTED && reconnect_.enabled && !watcher_.joinable()) {
            watcher_ = std::thread([this] { Watch(); });
        }
        return verdict;
    }
    void close() {
        {
            // The flag changes under the lock so that Watch cannot miss the wake-up between
            // testing it and going to sleep. The lock is released before the join because Watch
            // needs it to finish. For the same reason close() must not be called from a handler
            // running on the reconnect thread: a thread cannot join itself.
            std::lock_guard<std::mutex> hold(lock_);
            closed_ = true;
            changed_.notify_all();
        }
        if (watcher_.joinable()) watcher_.join();
        link_->Disconnect();
        connected_ = false;
    }
    bool connected() const { return connected_; }
    int subscribeChannels(const std::string& list) {
        // Remembered before sending and whatever the result, so a list given while the connection
        // is down is still sent when Watch subscribes again.
        Remember(&channels_, list);
        return link_->SubscribeChannels(list.c_str());
    }
    int subscribeSubjects(const std::string& list) {
        Remember(&subjects_, list);
        return link_->SubscribeSubjects(list.c_str());
    }
    int publish(const std::string& channel, std::string_view payload, const std::string& name = {}) {
        const int sent = publishNow(channel, payload, name);
        // Folds every non-negative result into 0 and passes errors through: 1 becomes 0, -129
        // stays -129.
        return sent >= 0 ? 0 : sent;
    }
    int publishSubject(const std::string& subject, std::string_view payload) {
        const int sent = publishSubjectNow(subject, payload);
        return sent >= 0 ? 0 : sent;
    }
    int publishNow(const std::string& channel, std::string_view payload, const std::string& name = {}) {
        return link_->PublishChannelMessage(channel.c_str(), name.empty() ? nullptr : name.c_str(), Bytes(payload),
                                            static_cast<int>(payload.size()));
    }
    int publishSubjectNow(const std::string& subject, std::string_view payload) {
        return link_->PublishSubjectMessage(subject.c_str(), Bytes(payload), static_cast<int>(payload.size()));
    }
    bool flush(std::chrono::milliseconds) { return true; }
    void setQueueLimit(std::size_t) {}
    void setBlockDelay(int ms) { link_->SetBlockDelay(ms); }
    INuvix15SELink* link() { return link_; }

private:
    static const unsigned char* Bytes(std::string_view payload) {
        return reinterpret_cast<const unsigned char*>(payload.data());
    }
    void Remember(std::vector<std::string>* lists, const std::string& list) {
        std::lock_guard<std::mutex> hold(lock_);
        lists->push_back(list);
    }
    void Status(StatusKind kind, int code, std::string text) {
        if (statusHandler_) statusHandler_(StatusEvent{kind, code, std::move(text)});
    }
    // Connects and waits for the verdict (200, a refusal, a loss, or none).
    int Login() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Cleared before Connect, because the answer may arrive on another thread before the
            // wait below begins, and a verdict left from an earlier login would end that wait at
            // once.
            verdict_ = 0;
        }
        const ConnectOptions& o = options_;
        const int sent = link_->Connect(o.host.c_str(), o.port, o.proxyHost.empty() ? nullptr : o.proxyHost.c_str(),
                                        o.proxyPort, o.user.c_str(), o.loginWord2.c_str(), o.loginWord3.c_str(),
                                        o.password.c_str());
        // Nothing was sent, so no verdict will come; the link's own code is returned without
        // waiting.
        if (sent != NUVIX_LOGIN_SENT) return sent;
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, o.loginTimeout, [&] { return verdict_ != 0; });
        // Still 0 means that loginTimeout passed without a verdict.
        const int verdict = verdict_ != 0 ? verdict_ : NUVIX_AUTHORIZATION_TIMEOUT;
        connected_ = verdict == NUVIX_LOGIN_ACCEPTED;
        return verdict;
    }
    // The reconnect thread: waits for a loss, then connects again with a
    // doubling delay and subscribes again; a refused login ends it.
    void Watch() {
        // The lock is held throughout except around handlers, Login and calls to the link. Login
        // takes it itself, so calling it with the lock held would deadlock.
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return closed_ || lost_; });
            if (closed_) return;
            lost_ = false;
            auto delay = reconnect_.initialDelay;
            for (;;) {
                // True only when the client was closed, which cuts the delay short; running out of
                // time is the normal way on to the next attempt.
                if (changed_.wait_for(hold, delay, [&] { return closed_; })) return;
                hold.unlock();
                Status(StatusKind::Reconnecting, NUVIX_CONNECTION_LOST, "connecting again");
                const int verdict = Login();
                hold.lock();
                if (verdict == NUVIX_LOGIN_ACCEPTED) break;
                hold.unlock();
                // A refusal by the server would only be repeated, so it ends the thread: -201
                // gives GaveUp, while -101 gives ReconnectFailed and another try.
                const bool refused = verdict <= -200 && verdict >= -999;
                Status(refused ? StatusKind::GaveUp : StatusKind::ReconnectFailed, verdict, "");
                hold.lock();
                if (refused) return;
                // With the defaults the waits are 500, 1000, 2000, 4000, 8000, 16000 and then
                // 30000 ms, since 32000 exceeds maxDelay.
                delay = std::min(delay * 2, reconnect_.maxDelay);
            }
            // Copied under the lock, since other threads may add lists while these are being sent
            // without it.
            const std::vector<std::string> channels = channels_, subjects = subjects_;
            hold.unlock();
            Status(StatusKind::Connected, NUVIX_LOGIN_ACCEPTED, "connected again");
            for (const std::string& list : channels) link_->SubscribeChannels(list.c_str());
            for (const std::string& list : subjects) link_->SubscribeSubjects(list.c_str());
            hold.lock();
        }
    }

    // The listener registered with the link; it hands each event to the client.
    struct Relay : ApplicationListener {
        explicit Relay(Client* owner) : client(owner) {}
        virtual ~Relay() = default;
        void OnChannelMessage(const char* code, int codeLength, const char* name, const unsigned char* data,
                              int length) override {
            client->OnChannel(code, codeLength, name, data, length);
        }
        void OnSubjectMessage(const char* subject, const unsigned char* data, int length) override {
            client->OnSubject(subject, data, length);
        }
        void OnStatus(int code, const char* text) override { client->OnReport(code, text); }
        Client* client;
    };

    void OnChannel(const char* code, int codeLength, const char* name, const unsigned char* data, int length) {
        if (!channelHandler_) return;
        // The code comes with its length and needs no terminating zero, whereas name is measured
        // up to its zero.
        ChannelMessage message{std::string_view(code, static_cast<size_t>(codeLength)), std::nullopt,
                               std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(length))};
        if (name != nullptr) message.name = std::string_view(name);
        channelHandler_(message);
    }
    void OnSubject(const char* subject, const unsigned char* data, int length) {
        if (!subjectHandler_) return;
        subjectHandler_(SubjectMessage{subject, std::string_view(reinterpret_cast<const char*>(data),
                                                                 static_cast<size_t>(length))});
    }
    void OnReport(int code, const char* text) {
        // The handler runs first and without the lock, so it has seen a verdict before Login wakes
        // up and returns it.
        Status(StatusKind::Report, code, text != nullptr ? text : "");
        std::lock_guard<std::mutex> hold(lock_);
        const bool verdict = code == NUVIX_LOGIN_ACCEPTED || (code <= -200 && code >= -999) ||
                             code == NUVIX_CONNECTION_LOST;
        // The first verdict wins: if a refusal of -201 is followed by the loss of the connection,
        // Login still returns -201.
        if (verdict && verdict_ == 0) verdict_ = code;
        if (code == NUVIX_CONNECTION_LOST) {
            connected_ = false;
            lost_ = true;
        }
        // Login and Watch wait on the same variable for different conditions, so all are woken and
        // each tests its own.
        changed_.notify_all();
    }

    Relay relay_{this};
    INuvix15SELink* link_ = nullptr;
    int cookie_ = 0;
    ConnectOptions options_;
    ReconnectOptions reconnect_;
    std::function<void(const ChannelMessage&)> channelHandler_;
    std::function<void(const SubjectMessage&)> subjectHandler_;
    std::function<void(const StatusEvent&)> statusHandler_;
    std::mutex lock_;
    std::condition_variable changed_;
    int verdict_ = 0;
    bool lost_ = false;
    bool closed_ = false;
    // Atomic because connected() reads it without taking lock_.
    std::atomic<bool> connected_{false};
    std::vector<std::string> channels_, subjects_;
    std::thread watcher_;
};

}  // namespace nuvix
