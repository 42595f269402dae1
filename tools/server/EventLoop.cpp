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

bool EventLoop::Watch(int fd, bool read, bool write) {
    epoll_event event{};
    event.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    event.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0) return true;
    return errno == ENOENT && epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void EventLoop::Forget(int fd) { epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

int EventLoop::Wait(int timeoutMs, std::vector<Ready>& ready) {
    epoll_event events[kMaxEventsPerWait];
    const int n = epoll_wait(epoll_, events, kMaxEventsPerWait, timeoutMs);
    ready.clear();
    for (int i = 0; i < n; ++i) {
        const unsigned flags = events[i].events;
        ready.push_back({events[i].data.fd, (flags & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0, (flags & EPOLLOUT) != 0,
                         (flags & (EPOLLHUP | EPOLLERR)) != 0});
    }
    return n > 0 ? n : 0;
}

}  // namespace server
}  // namespace nuvix
