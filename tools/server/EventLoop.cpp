/*
 * Keeps an epoll set and, beside it, a table of handler pointers indexed by descriptor number.
 * Watch registers or changes a descriptor, Wait turns epoll's events into Ready entries with the
 * handler looked up, and Forget clears both places. Forget has to come before the caller closes
 * the descriptor.
 */
#include "tools/server/EventLoop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace nuvix {
namespace server {

namespace {
constexpr int kMaxEventsPerWait = 512;
}

EventLoop::EventLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::~EventLoop() {
    if (epoll_ >= 0) close(epoll_);
}

bool EventLoop::Watch(int fd, bool read, bool write, FdHandler* handler) {
    // The plain Watch runs first because it grows the table and clears the slot of a new
    // registration; a handler stored earlier would be lost.
    if (fd < 0 || !Watch(fd, read, write)) return false;
    handlers_[static_cast<size_t>(fd)] = handler;
    return true;
}

bool EventLoop::Watch(int fd, bool read, bool write) {
    if (fd < 0) return false;
    epoll_event event{};
    event.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    event.data.fd = fd;
    // ENOENT means fd is not in the set yet, so it is added; a successful change returns here and
    // keeps the handler.
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0) return true;
    if (errno != ENOENT || epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    // A new registration starts without a handler, whatever an earlier
    // descriptor of the same number had.
    if (static_cast<size_t>(fd) >= handlers_.size()) handlers_.resize(static_cast<size_t>(fd) + 1, nullptr);
    handlers_[static_cast<size_t>(fd)] = nullptr;
    return true;
}

void EventLoop::Forget(int fd) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    if (fd >= 0 && static_cast<size_t>(fd) < handlers_.size()) handlers_[static_cast<size_t>(fd)] = nullptr;
}

int EventLoop::Wait(int timeoutMs, std::vector<Ready>& ready) {
    epoll_event events[kMaxEventsPerWait];
    const int n = epoll_wait(epoll_, events, kMaxEventsPerWait, timeoutMs);
    // On a signal or an error n is -1, so the caller gets an empty list and 0.
    ready.clear();
    for (int i = 0; i < n; ++i) {
        const unsigned flags = events[i].events;
        const int fd = events[i].data.fd;
        FdHandler* handler = static_cast<size_t>(fd) < handlers_.size() ? handlers_[static_cast<size_t>(fd)] : nullptr;
        Ready event;
        event.fd = fd;
        event.readable = (flags & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
        event.writable = (flags & EPOLLOUT) != 0;
        event.hangup = (flags & (EPOLLHUP | EPOLLERR)) != 0;
        event.handler = handler;
        ready.push_back(event);
    }
    return n > 0 ? n : 0;
}

}  // namespace server
}  // namespace nuvix
