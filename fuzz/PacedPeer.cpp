#include "fuzz/PacedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace nuvix {
namespace fuzzing {

namespace {

constexpr int kWaitLimitMs = 2000;  // a client that stops reading is left alone after this

using Clock = std::chrono::steady_clock;

bool Expired(Clock::time_point start) {
    return Clock::now() - start > std::chrono::milliseconds(kWaitLimitMs);
}

void Pause() { usleep(20); }

int LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    return ntohs(address.sin_port);
}

int PeerPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    return ntohs(address.sin_port);
}

// Bytes the client's kernel has received on this connection so far, or -1
// once the socket is gone (the client closed it).
long long ReceivedByClient(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
    return static_cast<long long>(info.tcpi_bytes_received);
}

// Unread bytes in the client's kernel buffer, or -1 once the socket is gone.
int UnreadByClient(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

}  // namespace

int LowestFreeDescriptor() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd;
}

PacedPeer::PacedPeer() {
    // Non-blocking: Finish takes stale clients off it without waiting.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) std::abort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    if (listen(listener_, 16) != 0) std::abort();
    port_ = LocalPort(listener_);
}

PacedPeer::~PacedPeer() {
    Finish();
    close(listener_);
}

void PacedPeer::Start(std::vector<std::string> chunks, int clientFd) {
    Finish();
    chunks_ = std::move(chunks);
    clientFd_ = clientFd;
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
}

void PacedPeer::Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // A client that connected but was never served must not meet the next run.
    for (;;) {
        const int stale = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (stale < 0) break;
        close(stale);
    }
}

bool PacedPeer::WaitForClient(int& server) {
    const Clock::time_point start = Clock::now();
    while (!stop_ && !Expired(start)) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        server = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (server >= 0) return true;
    }
    return false;
}

void PacedPeer::Drain(int server) {
    char scratch[4096];
    while (recv(server, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
}

// True when the client's kernel has every byte written so far and the
// client has read them all; false when it gave up or went away.
bool PacedPeer::WaitUntilConsumed(int server, unsigned long long written) {
    if (clientFd_ < 0) return true;
    const Clock::time_point start = Clock::now();
    while (!stop_ && !Expired(start)) {
        Drain(server);
        const long long received = ReceivedByClient(clientFd_);
        const int unread = UnreadByClient(clientFd_);
        if (received < 0 || unread < 0) return false;
        if (static_cast<unsigned long long>(received) >= written && unread == 0) return true;
        Pause();
    }
    return false;
}

void PacedPeer::Serve() {
    int server = -1;
    if (!WaitForClient(server)) return;
    // The expected descriptor must be this very client's socket before it is
    // used for pacing; otherwise the chunks go out as fast as they can.
    if (clientFd_ >= 0 && LocalPort(clientFd_) != PeerPort(server)) clientFd_ = -1;
    unsigned long long written = 0;
    for (const std::string& chunk : chunks_) {
        size_t sent = 0;
        const Clock::time_point start = Clock::now();
        while (sent < chunk.size() && !stop_ && !Expired(start)) {
            Drain(server);
            const ssize_t n = send(server, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;
            } else {
                Pause();
            }
        }
        written += sent;
        if (sent < chunk.size() || !WaitUntilConsumed(server, written)) break;
    }
    shutdown(server, SHUT_WR);
    // Give the client the end of the stream, then let it go.
    const Clock::time_point start = Clock::now();
    while (!stop_ && !Expired(start) && UnreadByClient(clientFd_) > 0) {
        Drain(server);
        Pause();
    }
    // Unread bytes of the client's at close would make it a reset.
    Drain(server);
    close(server);
}

}  // namespace fuzzing
}  // namespace nuvix
