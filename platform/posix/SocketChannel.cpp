// POSIX backend of the socket channel.
//
// Differences from the Windows Sockets form, all for soundness on POSIX:
// - names are looked up with getaddrinfo (thread-safe), IPv4 only;
// - readiness waits use poll, so descriptors above FD_SETSIZE are safe;
// - sends use MSG_NOSIGNAL (a vanished peer is a failed send, not SIGPIPE)
//   and MSG_DONTWAIT (a blocking send would outlive the wait budget);
// - Close shuts the socket down first, which wakes a poll on it at once
//   (closing alone does not), and the descriptor itself is closed only when
//   no SendAll or Receive is still using it, so its number cannot be reused
//   under a running call;
// - a Close while Open connects (on another thread) shuts the connecting
//   socket down, which ends the connect at once; Open then fails.
#include "platform/SocketChannel.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/SendWithinBudget.h"

namespace nuvix {

struct SocketChannel::Impl {
    Mutex mutex;                    // guards every field below but `open`
    int fd = -1;                    // the connected socket, -1 when closed
    int users = 0;                  // SendAll/Receive calls holding a descriptor
    std::vector<int> pendingClose;  // shut down, closed when users drops to 0
    std::atomic<int> open{0};
    int connecting = -1;          // the socket Open is connecting, -1 when none
    bool connectAborted = false;  // Close came while Open was connecting
    int sendWaitMs = 500;
    int sendBudgetMs = 5000;

    // Takes a use of the current descriptor; -1 when the channel is closed.
    int Acquire() {
        MutexGuard guard(mutex);
        if (fd < 0) return -1;
        ++users;
        return fd;
    }

    void Release() {
        MutexGuard guard(mutex);
        if (--users == 0) {
            for (int pending : pendingClose) ::close(pending);
            pendingClose.clear();
        }
    }

    // True while `held` is still the channel's socket (not closed meanwhile).
    bool StillCurrent(int held) {
        MutexGuard guard(mutex);
        return fd == held;
    }
};

namespace {

bool ResolveIPv4(const char* host, in_addr* address) {
    const in_addr_t dotted = inet_addr(host);
    if (dotted != INADDR_NONE) {
        address->s_addr = dotted;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool SetIntOption(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// poll that restarts after signals with the time that is left.
int PollFor(int fd, short events, int timeoutMs, short* revents) {
    const uint64_t deadline = NowMilliseconds() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        pollfd entry{fd, events, 0};
        const int rc = poll(&entry, 1, timeoutMs);
        if (rc >= 0 || errno != EINTR) {
            *revents = entry.revents;
            return rc;
        }
        const uint64_t now = NowMilliseconds();
        timeoutMs = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
}

}  // namespace

SocketChannel::SocketChannel() : impl_(new Impl) {}

SocketChannel::~SocketChannel() {
    Close();
    delete impl_;
}

namespace {

// Resolves the host, sets the options and connects, blocking. A shutdown of
// the socket by Close (another thread) makes the connect fail at once.
bool ConnectSocket(int fd, const char* host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
    if (!ResolveIPv4(host, &address.sin_addr)) return false;
    const linger noLinger{0, 0};
    if (!SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) ||
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger) != 0) {
        return false;
    }
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

int SocketChannel::Open(const char* host, int port) {
    Close();
    if (host == nullptr) return 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    {
        // Published so that a Close from another thread can end the connect.
        MutexGuard guard(impl_->mutex);
        impl_->connecting = fd;
        impl_->connectAborted = false;
    }
    const bool connected = ConnectSocket(fd, host, port);
    MutexGuard guard(impl_->mutex);
    impl_->connecting = -1;
    if (!connected || impl_->connectAborted) {
        ::close(fd);
        return 0;
    }
    impl_->fd = fd;
    impl_->open.store(1);
    return 1;
}

int SocketChannel::SendAll(const uint8_t* data, int start, int length, int* sentBytes) {
    const int fd = impl_->Acquire();
    if (sentBytes != nullptr) *sentBytes = 0;
    if (fd < 0) return 0;
    const int result = SendWithinBudget(
        length, impl_->sendWaitMs, impl_->sendBudgetMs,
        [fd](int waitMs) {
            short revents = 0;
            return PollFor(fd, POLLOUT, waitMs, &revents);
        },
        [this, fd] { return impl_->StillCurrent(fd); },
        [fd, data, start, length](int sent) {
            const ssize_t n = send(fd, data + start + sent, static_cast<size_t>(length - sent),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) return static_cast<int>(n);
            return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
        },
        sentBytes);
    impl_->Release();
    return result;
}

int SocketChannel::Receive(uint8_t* buffer, int start, int size, uint32_t timeoutMs) {
    const int fd = impl_->Acquire();
    if (fd < 0) return kReceiveClosed;
    const int waitMs = timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
    // Bytes already waiting are taken at once: the wait below is needed only
    // when there are none. The descriptor was current when it was taken, a
    // moment ago under the lock, so it is not asked again: a Close since then
    // has shut it down without closing it (it is in use), and the recv gives
    // what a recv just after the check would have given, bytes that had
    // arrived or the end.
    {
        const ssize_t ready = recv(fd, buffer + start, static_cast<size_t>(size > 0 ? size : 0), MSG_DONTWAIT);
        if (ready > 0 || ready == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            impl_->Release();
            return ready > 0 ? static_cast<int>(ready) : ready == 0 ? kReceiveClosed : kReceiveFailed;
        }
    }
    short revents = 0;
    const int rc = PollFor(fd, POLLIN, waitMs, &revents);
    int result;
    if (rc == 0) {
        result = kReceiveTimedOut;
    } else if (rc < 0) {
        result = kReceiveFailed;
    } else if (!impl_->StillCurrent(fd)) {
        result = kReceiveClosed;
    } else if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        result = kReceiveNotReady;
    } else {
        ssize_t n;
        do {
            n = recv(fd, buffer + start, static_cast<size_t>(size > 0 ? size : 0), 0);
        } while (n < 0 && errno == EINTR);
        result = n == 0 ? kReceiveClosed : n < 0 ? kReceiveFailed : static_cast<int>(n);
    }
    impl_->Release();
    return result;
}

int SocketChannel::Close() {
    impl_->mutex.Lock();
    if (impl_->connecting >= 0 && !impl_->connectAborted) {
        // Open is connecting on another thread: the shutdown ends the
        // connect, and Open closes the descriptor itself.
        impl_->connectAborted = true;
        shutdown(impl_->connecting, SHUT_RDWR);
    }
    if (impl_->fd >= 0) {
        impl_->open.store(0);
        shutdown(impl_->fd, SHUT_RDWR);
        if (impl_->users == 0) {
            ::close(impl_->fd);
        } else {
            impl_->pendingClose.push_back(impl_->fd);
        }
        impl_->fd = -1;
    }
    return impl_->mutex.Unlock();
}

bool SocketChannel::IsOpen() const { return impl_->open.load() != 0; }

void SocketChannel::SetSendWaitsForTesting(int waitMs, int budgetMs) {
    impl_->sendWaitMs = waitMs;
    impl_->sendBudgetMs = budgetMs;
}

}  // namespace nuvix
