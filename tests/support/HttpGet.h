// One HTTP exchange with a server on 127.0.0.1 for tests: the request is
// sent as given, and the answer read until the server closes (bounded in
// time). Header-only; POSIX.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace nuvix {
namespace testing {

struct HttpReply {
    int status = 0;          // 0: no status line came
    std::string head;        // status line and headers
    std::string body;
    bool closed = false;     // the server ended the connection
};

// Sends request (raw bytes) and reads the answer.
inline HttpReply HttpExchange(int port, const std::string& request, int waitMs = 10000) {
    HttpReply reply;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) close(fd);
        return reply;
    }
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, waitMs) <= 0) break;
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            reply.closed = true;
            break;
        }
        all.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    const size_t end = all.find("\r\n\r\n");
    reply.head = all.substr(0, end);
    if (end != std::string::npos) reply.body = all.substr(end + 4);
    if (all.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = std::atoi(all.c_str() + 9);
    return reply;
}

inline HttpReply HttpGet(int port, const std::string& path) {
    return HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

}  // namespace testing
}  // namespace nuvix
