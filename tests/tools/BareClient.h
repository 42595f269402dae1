// A bare client socket on 127.0.0.1 for the reference server's tests: whole
// lines in and out, reads bounded in time, and the login exchange.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "protocol/LineCutter.h"
#include "protocol/LoginLines.h"
#include "tests/support/ServerScript.h"

namespace nuvix {
namespace testing {

class BareClient {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer (a slow reader
    // then fills up quickly).
    explicit BareClient(int port, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ >= 0 && receiveBuffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // Takes a connected socket of its own (one end of a socket pair).
    struct OwnSocket {
        int fd;
    };
    explicit BareClient(OwnSocket socket) : fd_(socket.fd) {}
    ~BareClient() {
        if (fd_ >= 0) close(fd_);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // Ends the connection with a reset instead of a plain close.
    void Reset() {
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd_);
        fd_ = -1;
        closed_ = true;
    }
    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The next line with its CR LF; empty when the server closed or stayed
    // silent for waitMs.
    std::string ReadLine(int waitMs = 5000) {
        std::string line;
        while (!lines_.TakeLine(pending_, &line)) {
            if (!Fill(waitMs)) return std::string();
        }
        return line;
    }
    // True when the server closes the connection within the wait bound,
    // with nothing more sent.
    bool ClosedByServer(int waitMs = 5000) {
        while (Fill(waitMs)) {
        }
        return closed_ && pending_.empty();
    }
    // True when the connection ends within the wait bound, whatever came
    // before the end.
    bool EndsWithin(int waitMs) {
        while (Fill(waitMs)) pending_.clear();
        return closed_;
    }

    // Everything the server sends until it closes or stays silent for
    // waitMs, lines or not.
    std::string ReadToEnd(int waitMs = 5000) {
        while (Fill(waitMs)) {
        }
        std::string all;
        all.swap(pending_);
        return all;
    }
    // The connection ended with a reset rather than a plain close.
    bool WasReset() const { return reset_; }

    // Reads the init line and sends the scrambled login; returns the
    // verdict line (empty when none came).
    std::string LogIn(const char* user, const char* password, int waitMs = 5000) {
        const std::string init = ReadLine(waitMs);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(init.data());
        if (!IsInitLine(bytes, init.size()) || !ReadInitToken(bytes, init.size(), &token_)) return std::string();
        seed_ = ComputeScrambleSeed(token_.c_str());
        if (!Send(Scrambled(ExpectedLogin(token_, user, "tests", "1", password), seed_))) return std::string();
        return ReadLine(waitMs);
    }
    const std::string& Token() const { return token_; }
    // This end's "address:port", as the server sees it.
    std::string LocalAddress() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::string();
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    }
    int32_t Seed() const { return seed_; }

private:
    bool Fill(int waitMs) {
        pollfd entry{fd_, POLLIN, 0};
        if (closed_ || poll(&entry, 1, waitMs) <= 0) return false;
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            reset_ = n < 0 && errno == ECONNRESET;
            return false;
        }
        pending_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
    bool reset_ = false;
    std::string pending_;
    LineCutter lines_{SIZE_MAX};  // every line as the server sent it
    std::string token_;
    int32_t seed_ = 0;
};

}  // namespace testing
}  // namespace nuvix
