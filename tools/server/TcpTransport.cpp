/*
 * Maps socket calls onto Transport results, so that the loop never waits in here. Reads and writes
 * repeat only when a signal interrupts them; would-block goes back to the loop, and other errors
 * are kept in error_. Close picks how the peer sees the end.
 */
#include "tools/server/TcpTransport.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nuvix {
namespace server {

namespace {
// What a polite close reads away at most before it closes.
constexpr int kDiscardReads = 64;
// 64 reads of 16384 bytes: at most 1 MiB is read away, so a peer that keeps sending cannot hold up
// the close.
constexpr size_t kDiscardChunk = 16384;
}  // namespace

TcpTransport::~TcpTransport() {
    if (fd_ >= 0) close(fd_);
}

Transport::Result TcpTransport::Read(char* buffer, size_t capacity, size_t* count) {
    for (;;) {
        const ssize_t n = recv(fd_, buffer, capacity, MSG_DONTWAIT);
        if (n > 0) {
            *count = static_cast<size_t>(n);
            return Result::kDone;
        }
        // recv also returns 0 for a capacity of 0, so capacity must be above zero.
        if (n == 0) return Result::kClosed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Result::kWouldBlock;
        error_ = errno;
        return Result::kFailed;
    }
}

Transport::Result TcpTransport::Write(const char* bytes, size_t n, size_t* count) {
    for (;;) {
        const ssize_t sent = send(fd_, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            *count = static_cast<size_t>(sent);
            return Result::kDone;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::kWouldBlock;
        // A send that returns 0 sets no errno, so EPIPE stands in for it.
        error_ = sent < 0 ? errno : EPIPE;
        return Result::kFailed;
    }
}

Transport::Result TcpTransport::WriteRanges(const ByteRange* ranges, size_t count, size_t* written) {
    iovec vector[kMaxRanges];
    // Of 100 ranges the first 64 go out; the caller sees from *written what is left and hands it
    // over again.
    const size_t used = std::min(count, kMaxRanges);
    for (size_t i = 0; i < used; ++i) vector[i] = iovec{const_cast<char*>(ranges[i].bytes), ranges[i].n};
    msghdr message{};
    message.msg_iov = vector;
    message.msg_iovlen = used;
    for (;;) {
        // sendmsg rather than writev: MSG_NOSIGNAL keeps a gone peer from
        // raising SIGPIPE.
        const ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            *written = static_cast<size_t>(sent);
            return Result::kDone;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::kWouldBlock;
        error_ = sent < 0 ? errno : EPIPE;
        return Result::kFailed;
    }
}

void TcpTransport::Close(Ending ending) {
    if (fd_ < 0) return;
    if (ending == Ending::kReset) {
        // Lingering for zero seconds makes close drop unsent output and send a reset.
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (ending == Ending::kPolite) {
        // The peer gets its end of stream after the queued output. Closing with input still unread
        // could send a reset instead, which may cost the peer lines it has not read yet.
        shutdown(fd_, SHUT_WR);
        char discard[kDiscardChunk];
        for (int i = 0; i < kDiscardReads && recv(fd_, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
        }
    }
    close(fd_);
    // A second Close, or the destructor, then finds nothing to close.
    fd_ = -1;
}

}  // namespace server
}  // namespace nuvix
