// Readiness of many descriptors at once, over epoll (level-triggered): the
// loop says which descriptors it wants to read from or write to, and Wait
// tells which of them are ready. Descriptors are the caller's; the loop
// never closes them. Each descriptor may have a handler of its own, which
// Wait hands back with its readiness, so the caller dispatches without
// asking what kind of descriptor it is.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace nuvix {
namespace server {

// The readiness of one descriptor.
struct FdEvent {
    int fd;
    bool readable;  // also set on a hang-up or an error, so a read reports it
    bool writable;
    // A hang-up or an error: reported even for a descriptor watched for
    // nothing, so one that is not read must be closed, or the loop spins.
    bool hangup;
};

// What a descriptor's owner does when it is ready.
class FdHandler {
public:
    virtual ~FdHandler() = default;
    virtual void OnReady(const FdEvent& event) = 0;
};

// A handler that calls a function, for owners of several kinds of
// descriptor: each descriptor gets the function of its kind.
class FdFunction : public FdHandler {
public:
    using Function = std::function<void(const FdEvent&)>;
    FdFunction() = default;
    explicit FdFunction(Function function) : function_(std::move(function)) {}
    void OnReady(const FdEvent& event) override { function_(event); }

private:
    Function function_;
};

class EventLoop {
public:
    struct Ready : FdEvent {
        FdHandler* handler;  // as given to Watch; may be null
    };

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool Ok() const { return epoll_ >= 0; }
    // Starts watching fd, or changes what is watched; false on failure.
    // A handler given here stays with fd until Forget or another handler.
    bool Watch(int fd, bool read, bool write);
    bool Watch(int fd, bool read, bool write, FdHandler* handler);
    // Stops watching fd (before the caller closes it).
    void Forget(int fd);
    // Waits up to timeoutMs for ready descriptors and replaces ready with
    // them; returns their number (0 on time-out or a signal).
    int Wait(int timeoutMs, std::vector<Ready>& ready);

private:
    int epoll_ = -1;
    std::vector<FdHandler*> handlers_;  // by descriptor
};

}  // namespace server
}  // namespace nuvix
