#include "tools/server/ReferenceServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "connection/LineScramble.h"

namespace nuvix {
namespace server {

namespace {

std::string RandomToken() {
    std::random_device random;
    char token[9];
    std::snprintf(token, sizeof token, "%08x", static_cast<unsigned>(random()));
    return token;
}

}  // namespace

int ReferenceServer::Listen(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return -1;
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(listener_);
        listener_ = -1;
        return -1;
    }
    return ntohs(address.sin_port);
}

void ReferenceServer::Run(int stopAfterMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopAfterMs);
    while (!stop_) {
        if (stopAfterMs > 0 && std::chrono::steady_clock::now() >= deadline) break;
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (auto& entry : clients_) fds.push_back({entry.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 200) <= 0) continue;
        if (fds[0].revents & POLLIN) Accept();
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto found = clients_.find(fds[i].fd);
            if (found != clients_.end()) ReadFrom(found->second);
        }
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->second.closing) {
                close(it->first);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : clients_) close(entry.first);
    clients_.clear();
    close(listener_);
}

void ReferenceServer::Accept() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ServerClient& client = clients_[fd];
    client.fd = fd;
    client.token = RandomToken();
    client.seed = ComputeScrambleSeed(client.token.c_str());
    Send(client, "xinit " + client.token + "\r\n");
}

void ReferenceServer::ReadFrom(ServerClient& client) {
    char chunk[16384];
    const ssize_t n = recv(client.fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        client.closing = true;
        return;
    }
    client.pending.append(chunk, static_cast<size_t>(n));
    size_t lf;
    while (!client.closing && (lf = client.pending.find('\n')) != std::string::npos) {
        std::string line = client.pending.substr(0, lf + 1);
        client.pending.erase(0, lf + 1);
        HandleLine(client, std::move(line));
    }
    // A client that never ends its line is not allowed to grow the buffer.
    if (client.pending.size() > 65536) client.closing = true;
}

void ReferenceServer::Send(ServerClient& client, const std::string& bytes) {
    if (send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        client.closing = true;
    }
}

void ReferenceServer::SendScrambled(ServerClient& client, std::string line) {
    ScrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), client.seed);
    Send(client, line);
}

}  // namespace server
}  // namespace nuvix
