// The ceiling of the server's fan-out: a relay that does nothing but read
// the publisher and write the same bytes to every subscriber, one send per
// subscriber per read, no queue, no copy, no parsing. It answers just enough
// of the login (a fixed init line, "xauc 200" to any login line, "xmg" to
// the subscription) for bench/fanout/FanoutLoad.cpp to drive it like
// nuvix-server, so that both run the same load side by side
// (bench/fanout-vs-ceiling).
//
//   nuvix-raw-relay SUBSCRIBERS
// Prints "listening on PORT" (a free loopback port) and then serves runs
// one after another: SUBSCRIBERS connections that log in and subscribe,
// then one that logs in and publishes until it closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kReadBytes = 256 * 1024;

bool SendAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

bool SendText(int fd, const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return SendAll(fd, text, n);
}

// Reads one line byte by byte, so nothing after it is taken.
bool SkipLine(int fd) {
    char c = 0;
    while (recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') return true;
    }
    return false;
}

// The greeting and login of one connection; a subscriber also subscribes.
int Admit(int listener, bool subscriber) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const bool ok = SendText(fd, "xinit 0badcafe\r\n") && SkipLine(fd) && SendText(fd, "xauc 200:Welcome\r\n") &&
                    (!subscriber || (SkipLine(fd) && SendText(fd, "xmg 600 \"AB\r\n")));
    if (ok) return fd;
    close(fd);
    return -1;
}

void Relay(int publisher, std::vector<int>& subscribers) {
    std::vector<char> buffer(kReadBytes);
    for (;;) {
        const ssize_t n = recv(publisher, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        for (int& fd : subscribers) {
            if (fd >= 0 && !SendAll(fd, buffer.data(), static_cast<size_t>(n))) {
                close(fd);
                fd = -1;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: nuvix-raw-relay SUBSCRIBERS\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("listening on %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        std::vector<int> subscribers;
        while (static_cast<int>(subscribers.size()) < count) {
            const int fd = Admit(listener, true);
            if (fd >= 0) subscribers.push_back(fd);
        }
        const int publisher = Admit(listener, false);
        if (publisher >= 0) {
            Relay(publisher, subscribers);
            close(publisher);
        }
        for (int fd : subscribers) {
            if (fd >= 0) close(fd);
        }
    }
}
