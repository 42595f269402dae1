// The handlers and the way to them: the channel and subject callbacks of
// the link, status events, the layer's log, exceptions caught. Every call
// passes the gate. The received counters of stats() are kept here.
#ifndef NUVIX15SE_HANDLER_RELAY_H
#define NUVIX15SE_HANDLER_RELAY_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "Nuvix15SE.h"
#include "NuvixCallbackGate.h"
#include "NuvixClientTypes.h"
#include "ResultText.h"

namespace nuvix {
namespace detail {

using ChannelHandler = std::function<void(const ChannelMessage&)>;
using SubjectHandler = std::function<void(const SubjectMessage&)>;
using StatusHandler = std::function<void(const StatusEvent&)>;
using LogHandler = std::function<void(LogLevel, const std::string&)>;

class HandlerRelay : public ApplicationListener {
public:
    HandlerRelay() = default;
    virtual ~HandlerRelay() = default;
    HandlerRelay(const HandlerRelay&) = delete;
    HandlerRelay& operator=(const HandlerRelay&) = delete;

    void SetChannelHandler(ChannelHandler h) { Store(channelHandler_, std::move(h)); }
    void SetSubjectHandler(SubjectHandler h) { Store(subjectHandler_, std::move(h)); }
    void SetStatusHandler(StatusHandler h) { Store(statusHandler_, std::move(h)); }
    void SetLogHandler(LogHandler h) { Store(logHandler_, std::move(h)); }

    // Nothing may leave the callbacks towards the library: handler
    // exceptions are reported (Guarded), and anything the layer itself might
    // throw here (an allocation) ends the one call.
    void OnChannelMessage(const char* code, int codeLength, const char* messageName, const unsigned char* data,
                          int length) override {
        try {
            GatePass pass(gate_);
            if (!pass) return;
            Received(length);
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
            Received(length);
            const std::shared_ptr<SubjectHandler> handler = Load(subjectHandler_);
            if (!handler || !*handler) return;
            SubjectMessage message;
            if (subject != nullptr) message.subject = std::string_view(subject);
            message.payload = Bytes(data, length);
            Guarded([&] { (*handler)(message); });
        } catch (...) {
        }
    }

protected:
    void Received(int length) {
        messagesReceived_.fetch_add(1, std::memory_order_relaxed);
        if (length > 0) bytesReceived_.fetch_add(static_cast<std::uint64_t>(length), std::memory_order_relaxed);
    }

    static std::string_view Bytes(const unsigned char* data, int length) {
        if (data == nullptr || length <= 0) return std::string_view();
        return std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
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
        Log(LogLevel::Error, std::string("a handler threw: ") + what);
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

    // A line of the layer's own log: what it decided and why. The handler
    // runs on the thread that decided; what it throws is dropped (a log must
    // not change what it reports on).
    void Log(LogLevel level, const std::string& text) {
        try {
            GatePass pass(gate_);
            if (!pass) return;
            const std::shared_ptr<LogHandler> handler = Load(logHandler_);
            if (handler && *handler) (*handler)(level, text);
        } catch (...) {
        }
    }

    CallbackGate gate_;
    std::atomic<std::uint64_t> messagesReceived_{0};
    std::atomic<std::uint64_t> bytesReceived_{0};

private:
    mutable std::mutex handlerMutex_;
    std::shared_ptr<ChannelHandler> channelHandler_;
    std::shared_ptr<SubjectHandler> subjectHandler_;
    std::shared_ptr<StatusHandler> statusHandler_;
    std::shared_ptr<LogHandler> logHandler_;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_HANDLER_RELAY_H
