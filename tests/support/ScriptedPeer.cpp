/*
 * Plays the server end of a TCP conversation on loopback, with one listener and at most one
 * accepted client at a time. Socket calls that differ between Windows and POSIX are wrapped first,
 * so the class itself needs no platform branches. FillFor is where client bytes come in: it
 * appends them to pending_, and the read methods take from there, so bytes that arrive early wait
 * for the next read. clientClosed_ marks the end of that input and lasts until another Accept
 * succeeds. A read or a Send needs an accepted client first.
 */
#include "tests/support/ScriptedPeer.h"

#include <cstdint>

#include "protocol/LineCutter.h"

#include <chrono>

// The few socket calls the peer needs, for Windows Sockets and for POSIX.
// Handles travel as intptr_t with -1 for none on both.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

namespace {
using AddressSize = int;
// Windows Sockets is started once for the whole test process.
void StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
// SOCKET is unsigned, so a failure does not show as a negative value. Mapping INVALID_SOCKET to -1
// lets shared code test with "< 0" on both platforms.
intptr_t FromNative(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<intptr_t>(s); }
SOCKET ToNative(intptr_t s) { return static_cast<SOCKET>(s); }
intptr_t OpenStreamSocket() { return FromNative(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }
intptr_t AcceptSocket(intptr_t listener) { return FromNative(accept(ToNative(listener), nullptr, nullptr)); }
void CloseSocket(intptr_t s) { closesocket(ToNative(s)); }
bool WaitReadable(intptr_t s, int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ToNative(s), &readable);
    // timeval wants seconds and microseconds: 1500 ms becomes 1 s and 500 * 1000 = 500000 us.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Windows ignores the first argument of select, so 0 will do. Readable also covers a closed
    // connection and, on a listener, a waiting client.
    return select(0, &readable, nullptr, nullptr, &limit) > 0;
}
long ReceiveSome(intptr_t s, char* bytes, size_t n) { return recv(ToNative(s), bytes, static_cast<int>(n), 0); }
long SendSome(intptr_t s, const char* bytes, size_t n) { return send(ToNative(s), bytes, static_cast<int>(n), 0); }
bool Interrupted() { return false; }
// A non-blocking connect to 127.0.0.1:port, under way.
intptr_t StartConnect(int port) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    // The result is not looked at: a non-blocking connect normally reports that it is still under
    // way, and ConnectedWithin finds out later how it went.
    connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return FromNative(s);
}
bool ConnectedWithin(intptr_t s, int timeoutMs) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(ToNative(s), &writable);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return select(0, nullptr, &writable, nullptr, &limit) > 0;
}
}  // namespace
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
using AddressSize = socklen_t;
void StartSockets() {}
// SOCK_CLOEXEC keeps the socket out of programs the test starts. A child holding a copy would keep
// the connection open after the peer closed its own handle.
intptr_t OpenStreamSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
intptr_t AcceptSocket(intptr_t listener) { return accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC); }
void CloseSocket(intptr_t s) { close(static_cast<int>(s)); }
bool WaitReadable(intptr_t s, int timeoutMs) {
    pollfd entry{static_cast<int>(s), POLLIN, 0};
    int rc;
    // A signal can end poll early with EINTR, which is neither a time-out nor an error of the
    // socket, so the wait is taken up again.
    do {
        rc = poll(&entry, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}
long ReceiveSome(intptr_t s, char* bytes, size_t n) { return recv(static_cast<int>(s), bytes, n, 0); }
// Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and by
// default end the whole test process. With it the send just fails.
long SendSome(intptr_t s, const char* bytes, size_t n) { return send(static_cast<int>(s), bytes, n, MSG_NOSIGNAL); }
bool Interrupted() { return errno == EINTR; }
intptr_t StartConnect(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return s;
}
bool ConnectedWithin(intptr_t s, int timeoutMs) {
    pollfd entry{static_cast<int>(s), POLLOUT, 0};
    return poll(&entry, 1, timeoutMs) > 0;
}
}  // namespace
#endif

namespace nuvix {
namespace testing {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, never negative, since poll would take a negative time-out
// as "wait forever". The cast drops fractions, so 0.4 ms left counts as 0 and the callers treat it
// as run out.
int Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ScriptedPeer::ScriptedPeer() : ScriptedPeer(8) {}

namespace {

// A socket bound to 127.0.0.1:port (0: any free port), not yet listening;
// -1 when the port cannot be had. Reuse lets the bind past connections of
// the port that are still closing, and lets others share the port too.
intptr_t BindLoopback(int port, bool reuse) {
    const intptr_t fd = OpenStreamSocket();
    if (fd < 0) return -1;
    int one = 1;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// On any failure this returns early with listener_ still -1 and port_ still 0, so a test can check
// Listening() before it uses the port.
ScriptedPeer::ScriptedPeer(int backlog) {
    StartSockets();
    const intptr_t fd = BindLoopback(0, true);
    if (fd < 0) return;
    sockaddr_in address{};
    AddressSize size = sizeof address;
    // The bind asked for port 0, so only getsockname can tell which port the system picked. It
    // comes back in network byte order, hence the ntohs below.
    if (listen(fd, backlog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        CloseSocket(fd);
        return;
    }
    listener_ = fd;
    port_ = ntohs(address.sin_port);
}

// The order matters: ReleaseConnects drains the queue through the listener, so it runs before
// CloseListener, and CloseListener may itself open reserved_, so that one is closed last.
ScriptedPeer::~ScriptedPeer() {
    CloseClient();
    ReleaseConnects();
    CloseListener();
    if (reserved_ >= 0) CloseSocket(reserved_);
}

bool ScriptedPeer::StallConnects() {
    // Makes connects, each left open and never accepted, until one does not complete. fillers_
    // sets the limit of 16; if none of them hangs, the answer is false and they stay open until
    // ReleaseConnects.
    while (fillerCount_ < static_cast<int>(sizeof fillers_ / sizeof fillers_[0])) {
        const intptr_t s = StartConnect(port_);
        if (s < 0) return false;
        fillers_[fillerCount_++] = s;
        // On loopback a connect with room in the queue completes almost at once, so 300 ms without
        // an answer is taken as a full queue.
        if (!ConnectedWithin(s, 300)) return true;  // the queue is full: this one hangs
    }
    return false;
}

void ScriptedPeer::ReleaseConnects() {
    // The peer's own connects are closed before the queue is drained, so that the one still
    // hanging cannot slip into a place that becomes free.
    for (int i = 0; i < fillerCount_; ++i) CloseSocket(fillers_[i]);
    fillerCount_ = 0;
    // A wait of 0 only asks whether a connection is queued now, so the loop ends as soon as the
    // queue is empty.
    while (listener_ >= 0 && WaitReadable(listener_, 0)) {
        const intptr_t fd = AcceptSocket(listener_);
        if (fd < 0) break;
        CloseSocket(fd);
    }
}

bool ScriptedPeer::Accept(int timeoutMs) {
    // The previous client goes before the wait, so a time-out leaves no client at all. Its unread
    // bytes stay in pending_ until an accept succeeds and clears them.
    CloseClient();
    if (listener_ < 0 || !WaitReadable(listener_, timeoutMs)) return false;
    const intptr_t fd = AcceptSocket(listener_);
    if (fd < 0) return false;
    client_ = fd;
    clientClosed_ = false;
    pending_.clear();
    return true;
}

// False means either a time-out or the end of the connection; callers that must tell them apart
// look at clientClosed_. The wait comes first because the socket is blocking and a bare receive
// could hang the test.
bool ScriptedPeer::FillFor(int timeoutMs) {
    if (client_ < 0 || clientClosed_) return false;
    if (!WaitReadable(client_, timeoutMs)) return false;
    char chunk[65536];
    long n;
    do {
        n = ReceiveSome(client_, chunk, sizeof chunk);
    } while (n < 0 && Interrupted());
    // 0 is an orderly close and a negative value an error such as a reset. Both end the input for
    // good.
    if (n <= 0) {
        clientClosed_ = true;
        return false;
    }
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
}

std::string ScriptedPeer::ReadLine(int timeoutMs) {
    // One deadline covers the whole line. With a fresh time-out for each receive, a client that
    // sends a byte now and then could stretch the wait without end.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The peer sees every line as the client sent it, however long.
    LineCutter cutter(SIZE_MAX);
    std::string line;
    for (;;) {
        // Looks in pending_ before waiting, since one receive may have brought several lines. On a
        // time-out the unfinished line is not returned.
        if (cutter.TakeLine(pending_, &line)) return line;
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
    // With "ABCDE" pending and n = 3 this returns "ABC" and leaves "DE" for the next read. If only
    // "AB" came in time, "AB" is returned.
    const size_t take = pending_.size() < n ? pending_.size() : n;
    std::string bytes = pending_.substr(0, take);
    pending_.erase(0, take);
    return bytes;
}

std::string ScriptedPeer::ReadUntilClosed(int timeoutMs) {
    // The result is dropped on purpose: after a time-out the caller still gets what has arrived.
    // The swap then leaves pending_ empty.
    WaitForClose(timeoutMs);
    std::string bytes;
    bytes.swap(pending_);
    return bytes;
}

bool ScriptedPeer::StaysQuiet(int ms) {
    // Only growth counts, so bytes already pending do not break the quiet, and neither does a
    // close without data. Bytes that do arrive are kept for later reads.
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
        // The result is not needed: data, a time-out and a close all lead back to the loop's own
        // checks of clientClosed_ and the deadline.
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
        // A send may take only part of the bytes, so the loop goes on from where it stopped: if
        // 4000 of 10000 are taken, the next call offers the other 6000.
        const long rc = SendSome(client_, p + sent, n - sent);
        if (rc < 0 && Interrupted()) continue;
        if (rc <= 0) return false;
        sent += static_cast<size_t>(rc);
    }
    return true;
}

void ScriptedPeer::CloseClient() {
    if (client_ >= 0) CloseSocket(client_);
    client_ = -1;
}

void ScriptedPeer::ResetClient() {
    if (client_ < 0) return;
    // Lingering switched on with a time of 0 makes the close drop unsent data and send a reset.
    // The option must be set before CloseClient.
    const linger abort{1, 0};
    setsockopt(client_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    CloseClient();
}

void ScriptedPeer::CloseListener() {
    if (listener_ < 0) return;
    CloseSocket(listener_);
    listener_ = -1;
    // Keep the port bound, though no longer listening, for the peer's life:
    // connects to it are still refused, and no other test (tests run in
    // parallel processes) is given it for a listener of its own, where it
    // would take connections meant to be refused here.
    // Without reuse first, so that not even an explicit bind can share it.
    reserved_ = BindLoopback(port_, false);
    // Connections of the port that are still closing can make the strict bind fail. A shared hold
    // on the port is then better than none.
    if (reserved_ < 0) reserved_ = BindLoopback(port_, true);
}

void ScriptedPeer::StopReading() {
    if (client_ < 0) return;
    // No flag stops the reading: the stall comes from the test making no further read calls while
    // the small buffer fills up.
    int small = 4096;
    setsockopt(client_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
}

}  // namespace testing
}  // namespace nuvix
