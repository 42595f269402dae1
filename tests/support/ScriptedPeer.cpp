#include "tests/support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace nuvix {
namespace testing {

namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&entry, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

}  // namespace

ScriptedPeer::ScriptedPeer() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        return;
    }
    listener_ = fd;
    port_ = ntohs(address.sin_port);
}

ScriptedPeer::~ScriptedPeer() {
    CloseClient();
    CloseListener();
}

bool ScriptedPeer::Accept(int timeoutMs) {
    CloseClient();
    if (listener_ < 0 || !WaitReadable(static_cast<int>(listener_), timeoutMs)) return false;
    const int fd = accept4(static_cast<int>(listener_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    client_ = fd;
    clientClosed_ = false;
    pending_.clear();
    return true;
}

bool ScriptedPeer::FillFor(int timeoutMs) {
    if (client_ < 0 || clientClosed_) return false;
    if (!WaitReadable(static_cast<int>(client_), timeoutMs)) return false;
    char chunk[65536];
    ssize_t n;
    do {
        n = recv(static_cast<int>(client_), chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        clientClosed_ = true;
        return false;
    }
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
}

std::string ScriptedPeer::ReadLine(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf + 1);
            pending_.erase(0, lf + 1);
            return line;
        }
        const int left = Remaining(deadline);
        if (left == 0 || !FillFor(left)) return std::string();
    }
}

std::string ScriptedPeer::ReadBytes(size_t n, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending_.size() < n) {
        const int left = Remaining(deadline);
        if (left == 0 || !FillFor(left)) break;
    }
    const size_t take = pending_.size() < n ? pending_.size() : n;
    std::string bytes = pending_.substr(0, take);
    pending_.erase(0, take);
    return bytes;
}

std::string ScriptedPeer::ReadUntilClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!clientClosed_) {
        const int left = Remaining(deadline);
        if (left == 0) break;
        FillFor(left);
    }
    std::string bytes;
    bytes.swap(pending_);
    return bytes;
}

bool ScriptedPeer::StaysQuiet(int ms) {
    const size_t before = pending_.size();
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!clientClosed_) {
        const int left = Remaining(deadline);
        if (left == 0) break;
        if (!FillFor(left)) break;
    }
    return pending_.size() == before;
}

bool ScriptedPeer::WaitForClose(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!clientClosed_) {
        const int left = Remaining(deadline);
        if (left == 0) return false;
        FillFor(left);
    }
    return true;
}

bool ScriptedPeer::Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }

bool ScriptedPeer::Send(const void* bytes, size_t n) {
    if (client_ < 0) return false;
    const char* p = static_cast<const char*>(bytes);
    size_t sent = 0;
    while (sent < n) {
        const ssize_t rc = send(static_cast<int>(client_), p + sent, n - sent, MSG_NOSIGNAL);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        sent += static_cast<size_t>(rc);
    }
    return true;
}

void ScriptedPeer::CloseClient() {
    if (client_ >= 0) close(static_cast<int>(client_));
    client_ = -1;
}

void ScriptedPeer::ResetClient() {
    if (client_ < 0) return;
    const linger abort{1, 0};
    setsockopt(static_cast<int>(client_), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    CloseClient();
}

void ScriptedPeer::CloseListener() {
    if (listener_ >= 0) close(static_cast<int>(listener_));
    listener_ = -1;
}

void ScriptedPeer::StopReading() {
    if (client_ < 0) return;
    int small = 4096;
    setsockopt(static_cast<int>(client_), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

}  // namespace testing
}  // namespace nuvix
