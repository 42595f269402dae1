// The handlers and the way to them: the channel and subject callbacks of
// the link, status events, exceptions caught. Every call passes the gate.
#ifndef NUVIX15SE_HANDLER_RELAY_H
#define NUVIX15SE_HANDLER_RELAY_H

#include <chrono>
#include <cstddef>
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

class HandlerRelay : public ApplicationListener {
public:
    HandlerRelay() = default;
    virtual ~HandlerRelay() = default;
    HandlerRelay(const HandlerRelay&) = delete;
    HandlerRelay& operator=(const HandlerRelay&) = delete;

    void SetChannelHandler(ChannelHandler h) { Store(channelHandler_, std::move(h)); }
    void SetSubjectHandler(SubjectHandler h) { Store(subjectHandler_, std::move(h)); }
    void SetStatusHandler(StatusHandler h) { Store(statusHandler_, std::move(h)); }

    // Nothing may leave the callbacks towards the library: handler
    // exceptions are reported (Guarded), and anything the layer itself might
    // throw here (an allocation) ends the one call.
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

protected:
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

    CallbackGate gate_;

private:
    mutable std::mutex handlerMutex_;
    std::shared_ptr<ChannelHandler> channelHandler_;
    std::shared_ptr<SubjectHandler> subjectHandler_;
    std::shared_ptr<StatusHandler> statusHandler_;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_HANDLER_RELAY_H
