// Loopback TCP for the receive and publish benchmarks: a listening socket on
// an ephemeral port, a client connection to it, a write of a whole batch, and
// the raw reader every receive ratio is measured against (recv into a
// buffer, memchr for the line feeds). POSIX only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nuvix {
namespace bench {

inline void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A listening socket on an ephemeral loopback port.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 4) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, backlog) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            CloseFd(fd_);
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { CloseFd(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Port() const { return port_; }
    int Accept() const { return ::accept(fd_, nullptr, nullptr); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A client connection to 127.0.0.1:port, or -1.
inline int ConnectTo(int port, bool noDelay) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (noDelay) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool WriteAll(int fd, const char* bytes, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The raw reader: receives into a buffer of bufferSize bytes until the peer
// ends the stream, counts the line feeds of each receive and passes the count
// to onLines(int64_t) whenever it is not zero.
template <class OnLines>
void ReadCountingLines(int fd, size_t bufferSize, OnLines onLines) {
    std::vector<char> buffer(bufferSize);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        int64_t lines = 0;
        const char* p = buffer.data();
        const char* end = p + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
            ++lines;
            ++p;
        }
        if (lines > 0) onLines(lines);
    }
}

}  // namespace bench
}  // namespace nuvix
