// Windows Sockets backend of the socket channel.
//
// Notes on this form:
// - Windows Sockets is started (reference-counted) by every channel's
//   constructor and cleaned up by its destructor, so the channel works in the
//   DLL (whose entry point starts it too) and in programs that link the
//   library statically, such as the test executables.
// - Names are looked up with getaddrinfo (thread-safe), IPv4 only, after the
//   host text failed to read as a dotted address.
// - The socket connects in blocking mode and is then switched to
//   non-blocking mode: a send after a writable wait can then never block
//   beyond the wait budget, and a receive after a readable wait never hangs.
// - Close never closes a handle that a SendAll or Receive still uses: it shuts
//   the socket down, marks the channel closed and leaves the closesocket to
//   the last call that stops using the handle. closesocket would end a
//   running select or recv at once, but it also frees the handle value, and
//   the system may hand that value to the next socket opened anywhere in the
//   process while the waiting call still holds it. A shutdown keeps the value
//   but is not guaranteed to end a running select, so every wait also watches
//   a small loopback datagram socket connected to itself; Close sends it one
//   byte, which ends every running wait at once. It is drained when the last
//   user leaves.
// - Sockets are made without handle inheritance (WSA_FLAG_NO_HANDLE_INHERIT),
//   as the POSIX form makes them close-on-exec: a child process must not hold
//   the connection open.
// - The connect itself runs non-blocking and waits on the wake socket too,
//   so that a Close from another thread ends a connect that hangs.
#include "platform/SocketChannel.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <vector>

#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/SendWithinBudget.h"

namespace nuvix {

namespace {

// The handles a running SendAll or Receive works with.
struct Use {
    SOCKET socket;
    SOCKET wake;
};

void DrainWake(SOCKET wake) {
    if (wake == INVALID_SOCKET) return;
    char bytes[64];
    for (int i = 0; i < 64; ++i) {
        if (recv(wake, bytes, sizeof bytes, 0) <= 0) break;
    }
}

// A socket that child processes do not inherit (overlapped, as socket()
// makes them).
SOCKET MakeSocket(int type, int protocol) {
    return WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// A UDP socket on 127.0.0.1 connected to itself, non-blocking; the invalid
// value when it cannot be made (the waits then end at their time limits).
SOCKET MakeWakeSocket() {
    SOCKET wake = MakeSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (wake == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int size = sizeof address;
    u_long nonBlocking = 1;
    if (bind(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        connect(wake, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
        closesocket(wake);
        return INVALID_SOCKET;
    }
    return wake;
}

bool ResolveIPv4(const char* host, in_addr* address) {
    // An empty text names no host; the Windows lookup would take it as "this
    // computer" and connect to a local address.
    if (host[0] == '\0') return false;
    const unsigned long dotted = inet_addr(host);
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

bool SetIntOption(SOCKET socket, int level, int name, int value) {
    return setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// Waits up to timeoutMs for the channel's socket to become readable (or
// writable) or for the wake socket to be signalled. The select result; *ready
// tells whether the channel's socket itself is ready.
int WaitFor(const Use& use, bool forWriting, uint32_t timeoutMs, bool* ready) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    if (forWriting) {
        FD_SET(use.socket, &writable);
    } else {
        FD_SET(use.socket, &readable);
    }
    if (use.wake != INVALID_SOCKET) FD_SET(use.wake, &readable);
    timeval limit;
    limit.tv_sec = static_cast<long>(timeoutMs / 1000u);
    limit.tv_usec = static_cast<long>(timeoutMs % 1000u) * 1000L;
    const int rc = select(0, &readable, forWriting ? &writable : nullptr, nullptr, &limit);
    *ready = rc > 0 && FD_ISSET(use.socket, forWriting ? &writable : &readable);
    return rc;
}

}  // namespace

struct SocketChannel::Impl {
    Mutex mutex;                       // guards every field below but `open`
    SOCKET socket = INVALID_SOCKET;    // the connected socket, invalid when closed
    SOCKET wake = INVALID_SOCKET;      // loopback datagram socket that ends waits
    int users = 0;                     // SendAll/Receive calls holding the handle
    std::vector<SOCKET> pendingClose;  // shut down, closed when users drops to 0
    bool wakeSent = false;             // a wake byte waits to be drained
    SOCKET connecting = INVALID_SOCKET;  // the socket Open is connecting
    bool connectAborted = false;       // Close came while Open was connecting
    std::atomic<int> open{0};
    int sendWaitMs = 500;
    int sendBudgetMs = 5000;
    bool started = false;  // WSAStartup succeeded and needs its WSACleanup

    // Takes a use of the current handle; false when the channel is closed.
    bool Acquire(Use* use) {
        MutexGuard guard(mutex);
        if (socket == INVALID_SOCKET) return false;
        ++users;
        use->socket = socket;
        use->wake = wake;
        return true;
    }

    void Release() {
        MutexGuard guard(mutex);
        if (--users == 0) {
            for (SOCKET pending : pendingClose) closesocket(pending);
            pendingClose.clear();
            if (wakeSent) {
                DrainWake(wake);
                wakeSent = false;
            }
        }
    }

    // True while `held` is still the channel's socket (not closed meanwhile).
    bool StillCurrent(SOCKET held) {
        MutexGuard guard(mutex);
        return socket == held;
    }

    bool ConnectAborted() {
        MutexGuard guard(mutex);
        return connectAborted;
    }
};

namespace {

// Waits without time limit until the non-blocking connect of `socket` has
// ended or Close has aborted it (its wake byte ends the wait). A wake byte
// meant for the previous socket, not yet drained by its last user, is
// waited out. True when it connected.
template <typename Aborted>
bool AwaitConnect(SOCKET socket, SOCKET wake, Aborted aborted) {
    for (;;) {
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        if (wake != INVALID_SOCKET) FD_SET(wake, &readable);
        const int rc = select(0, &readable, &writable, &failed, nullptr);
        if (rc < 0 || FD_ISSET(socket, &failed)) return false;
        if (FD_ISSET(socket, &writable)) {
            int error = 0;
            int size = sizeof error;
            return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
                   error == 0;
        }
        if (aborted()) return false;
        Sleep(1);
    }
}

}  // namespace

SocketChannel::SocketChannel() : impl_(new Impl) {
    WSADATA data;
    impl_->started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketChannel::~SocketChannel() {
    Close();
    if (impl_->wake != INVALID_SOCKET) closesocket(impl_->wake);
    if (impl_->started) WSACleanup();
    delete impl_;
}

int SocketChannel::Open(const char* host, int port) {
    Close();
    if (host == nullptr) return 0;
    const SOCKET handle = MakeSocket(SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) return 0;
    SOCKET wake;
    {
        // Under the mutex: a SendAll on the previous socket may still be
        // finishing and touch the wake state.
        MutexGuard guard(impl_->mutex);
        if (impl_->wake == INVALID_SOCKET) {
            impl_->wake = MakeWakeSocket();
        } else if (impl_->users == 0) {
            DrainWake(impl_->wake);
            impl_->wakeSent = false;
        }
        wake = impl_->wake;
        // Published so that a Close from another thread can end the connect.
        impl_->connecting = handle;
        impl_->connectAborted = false;
    }

    bool connected = false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port & 0xFFFF));
    if (ResolveIPv4(host, &address.sin_addr) && SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1) &&
        SetIntOption(handle, SOL_SOCKET, SO_DONTLINGER, 1)) {
        SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1);
        u_long nonBlocking = 1;
        if (ioctlsocket(handle, FIONBIO, &nonBlocking) == 0) {
            connected = connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                        (WSAGetLastError() == WSAEWOULDBLOCK && AwaitConnect(handle, wake, [this] { return impl_->ConnectAborted(); }));
        }
    }
    MutexGuard guard(impl_->mutex);
    impl_->connecting = INVALID_SOCKET;
    if (impl_->wakeSent && impl_->users == 0) {
        DrainWake(impl_->wake);
        impl_->wakeSent = false;
    }
    if (!connected || impl_->connectAborted) {
        closesocket(handle);
        return 0;
    }
    impl_->socket = handle;
    impl_->open.store(1);
    return 1;
}

int SocketChannel::SendAll(const uint8_t* data, int start, int length, int* sentBytes) {
    Use use;
    if (sentBytes != nullptr) *sentBytes = 0;
    if (!impl_->Acquire(&use)) return 0;
    const int result = SendWithinBudget(
        length, impl_->sendWaitMs, impl_->sendBudgetMs,
        [&use](int waitMs) {
            bool writable = false;
            const int rc = WaitFor(use, true, static_cast<uint32_t>(waitMs), &writable);
            return rc > 0 && !writable ? -1 : rc;  // only the wake socket was ready
        },
        [this, &use] { return impl_->StillCurrent(use.socket); },
        [&use, data, start, length](int sent) {
            const int n = send(use.socket, reinterpret_cast<const char*>(data + start + sent), length - sent, 0);
            if (n > 0) return n;
            return n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
        },
        sentBytes);
    impl_->Release();
    return result;
}

int SocketChannel::Receive(uint8_t* buffer, int start, int size, uint32_t timeoutMs) {
    Use use;
    if (!impl_->Acquire(&use)) return kReceiveClosed;
    // Bytes already waiting are taken at once (the socket is non-blocking):
    // the wait below is needed only when there are none.
    if (impl_->StillCurrent(use.socket)) {
        const int ready = recv(use.socket, reinterpret_cast<char*>(buffer + start), size > 0 ? size : 0, 0);
        if (ready != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK) {
            impl_->Release();
            return ready > 0 ? ready : ready == 0 ? kReceiveClosed : kReceiveFailed;
        }
    }
    const uint64_t deadline = NowMilliseconds() + timeoutMs;
    uint32_t waitMs = timeoutMs;
    int result;
    for (;;) {
        bool readable = false;
        const int rc = WaitFor(use, false, waitMs, &readable);
        if (rc == 0) {
            result = kReceiveTimedOut;
        } else if (rc < 0) {
            result = kReceiveFailed;
        } else if (!impl_->StillCurrent(use.socket)) {
            result = kReceiveClosed;
        } else if (!readable) {
            result = kReceiveNotReady;
        } else {
            const int n = recv(use.socket, reinterpret_cast<char*>(buffer + start), size > 0 ? size : 0, 0);
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
                // Reported readable but nothing to take: wait for the rest of the limit.
                const uint64_t now = NowMilliseconds();
                if (now < deadline) {
                    waitMs = static_cast<uint32_t>(deadline - now);
                    continue;
                }
                result = kReceiveTimedOut;
            } else {
                result = n == 0 ? kReceiveClosed : n < 0 ? kReceiveFailed : n;
            }
        }
        break;
    }
    impl_->Release();
    return result;
}

int SocketChannel::Close() {
    impl_->mutex.Lock();
    if (impl_->connecting != INVALID_SOCKET && !impl_->connectAborted) {
        // Open is connecting on another thread: the wake byte ends its wait,
        // and Open closes the socket itself.
        impl_->connectAborted = true;
        if (impl_->wake != INVALID_SOCKET && !impl_->wakeSent) {
            const char signal = 1;
            send(impl_->wake, &signal, 1, 0);
            impl_->wakeSent = true;
        }
    }
    if (impl_->socket != INVALID_SOCKET) {
        impl_->open.store(0);
        shutdown(impl_->socket, SD_BOTH);
        if (impl_->users == 0) {
            closesocket(impl_->socket);
        } else {
            impl_->pendingClose.push_back(impl_->socket);
            if (impl_->wake != INVALID_SOCKET && !impl_->wakeSent) {
                const char signal = 1;
                send(impl_->wake, &signal, 1, 0);
                impl_->wakeSent = true;
            }
        }
        impl_->socket = INVALID_SOCKET;
    }
    return impl_->mutex.Unlock();
}

bool SocketChannel::IsOpen() const { return impl_->open.load() != 0; }

void SocketChannel::SetSendWaitsForTesting(int waitMs, int budgetMs) {
    impl_->sendWaitMs = waitMs;
    impl_->sendBudgetMs = budgetMs;
}

}  // namespace nuvix
