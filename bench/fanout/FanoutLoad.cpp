// Load for the fan-out comparisons (bench/fanout-vs-mosquitto,
// bench/fanout-vs-nats): one publisher and N subscribers on one channel,
// over raw sockets, against nuvix-server, an MQTT broker at QoS 0 or a NATS
// server. Every protocol gets the same shape: 64-byte payloads (nuvix: 4
// code bytes + payload + CR LF, 70 bytes; MQTT: 2 bytes of fixed header +
// 2 + 2 bytes of topic "AB" + payload, 70 bytes; NATS: "PUB AB 64" CR LF
// payload CR LF in, "MSG AB 1 64" CR LF payload CR LF out), the publisher
// writing batches of messages as fast as the broker takes them, and
// subscribers read by the same reader threads that only count whole
// messages. No client library is involved on any side.
//
//   nuvix-fanout-load nuvix|mqtt|nats PORT SUBSCRIBERS SECONDS [PASSWORD [BATCH [RATE]]]
// BATCH is the number of messages per send of the publisher (default 1024;
// 1 writes every message on its own, as an application publishing through
// the library does). Prints the delivered messages per second (all
// subscribers together).
// RATE (nuvix and nats only) publishes one message per send at that many
// messages per second instead, each carrying its send time, and prints the
// delivered rate and the 50th, 99th and 99.9th percentile of the time from
// send to arrival over all subscribers, in microseconds.
//   nuvix-fanout-load free-port
// FANOUT_SUBSCRIBER_PORTS="P1,P2,..." spreads the nuvix subscribers over
// those servers in turn (bench/scale-out: servers sharing one Redis).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocol/LineScramble.h"
#include "protocol/LineCutter.h"
#include "protocol/LoginLines.h"
#include "protocol/WireLayout.h"
#include "support/PasswordCrypt.h"

namespace {

constexpr int kPayload = 64;
constexpr int kReaderThreads = 4;
constexpr int kDefaultBatch = 1024;

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            std::perror("send");
            std::exit(1);
        }
        sent += static_cast<size_t>(n);
    }
}

// One byte at a time, so that nothing after the line is taken from the
// socket before the counting loop reads it.
std::string ReadLine(int fd) {
    nuvix::LineCutter cutter(nuvix::wire::kMaxLineLength);
    std::string pending;
    std::string line;
    char c;
    while (recv(fd, &c, 1, 0) == 1) {
        pending += c;
        if (cutter.TakeLine(pending, &line)) return line;
    }
    std::fprintf(stderr, "connection ended during setup\n");
    std::exit(1);
}

void ReadExactly(int fd, size_t n) {
    std::string bytes(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, &bytes[got], n - got, 0);
        if (r <= 0) {
            std::fprintf(stderr, "connection ended during setup\n");
            std::exit(1);
        }
        got += static_cast<size_t>(r);
    }
}

// --- nuvix: login and subscription, as the library does them.
void NuvixLogIn(int fd, const char* password) {
    const std::string init = ReadLine(fd);
    std::string token;
    if (!nuvix::ReadInitToken(reinterpret_cast<const uint8_t*>(init.data()), init.size(), &token)) {
        std::fprintf(stderr, "no init line\n");
        std::exit(1);
    }
    char response[nuvix::kPasswordCryptSize];
    nuvix::PasswordCrypt(password, token.c_str(), response);
    std::string login = nuvix::LoginLine("demo", "fanout", "1", response);
    nuvix::ScrambleLine(reinterpret_cast<uint8_t*>(&login[0]), 0, static_cast<int>(login.size()),
                        nuvix::ComputeScrambleSeed(token.c_str()));
    SendAll(fd, login);
    const std::string verdict = ReadLine(fd);
    if (verdict.compare(0, 5, "xauc ") != 0 || nuvix::ReadVerdictCode(verdict.c_str() + 5) != nuvix::kLoginAccepted) {
        std::fprintf(stderr, "login refused\n");
        std::exit(1);
    }
}

int NuvixSubscriber(int port, const char* password) {
    const int fd = Connect(port);
    NuvixLogIn(fd, password);
    SendAll(fd, "xsub \"AB\r\n");
    ReadLine(fd);
    return fd;
}

std::string NuvixMessage() { return std::string("AB\0\0", 4) + std::string(kPayload, 'p') + "\r\n"; }

// --- MQTT 3.1.1: CONNECT, SUBSCRIBE at QoS 0, PUBLISH at QoS 0.
std::string MqttString(const std::string& text) {
    return std::string(1, static_cast<char>(text.size() >> 8)) + static_cast<char>(text.size() & 0xff) + text;
}

std::string MqttPacket(unsigned char type, const std::string& body) {
    std::string packet(1, static_cast<char>(type));
    size_t length = body.size();
    do {
        unsigned char digit = length % 128;
        length /= 128;
        if (length > 0) digit |= 0x80;
        packet += static_cast<char>(digit);
    } while (length > 0);
    return packet + body;
}

int MqttClient(int port, int number) {
    const int fd = Connect(port);
    const std::string body = MqttString("MQTT") + '\x04' + '\x02' + std::string("\x00\x3c", 2) +
                             MqttString("fanout-" + std::to_string(number));
    SendAll(fd, MqttPacket(0x10, body));
    ReadExactly(fd, 4);  // CONNACK
    return fd;
}

int MqttSubscriber(int port, int number) {
    const int fd = MqttClient(port, number);
    SendAll(fd, MqttPacket(0x82, std::string("\x00\x01", 2) + MqttString("AB") + '\x00'));
    ReadExactly(fd, 5);  // SUBACK
    return fd;
}

std::string MqttMessage() { return MqttPacket(0x30, MqttString("AB") + std::string(kPayload, 'p')); }

// --- NATS: INFO, CONNECT without acknowledgements, SUB, and a PING whose
// PONG says the subscription is in place.
void ReadUntil(int fd, const char* word) {
    for (;;) {
        const std::string line = ReadLine(fd);
        if (line.find(word) != std::string::npos) return;
        if (line.compare(0, 4, "-ERR") == 0) {
            std::fprintf(stderr, "nats: %s", line.c_str());
            std::exit(1);
        }
    }
}

int NatsClient(int port, bool subscribe) {
    const int fd = Connect(port);
    ReadUntil(fd, "INFO");
    std::string hello = "CONNECT {\"verbose\":false,\"pedantic\":false,\"echo\":false}\r\n";
    if (subscribe) hello += "SUB AB 1\r\n";
    SendAll(fd, hello + "PING\r\n");
    ReadUntil(fd, "PONG");
    return fd;
}

std::string NatsMessage(const std::string& payload) {
    return "PUB AB " + std::to_string(payload.size()) + "\r\n" + payload + "\r\n";
}

// --- Latency: a payload that ends in 'T' and its send time in 16 hex
// digits (steady clock, nanoseconds), found again just before the CR LF.
constexpr int kStampBytes = 17;

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string StampedPayload(long long ns) {
    char stamp[kStampBytes + 1];
    std::snprintf(stamp, sizeof stamp, "T%016llx", static_cast<unsigned long long>(ns));
    return std::string(kPayload - kStampBytes, 'p') + stamp;
}

// The send time in the kStampBytes before a CR, or -1.
long long ReadStamp(const char* stamp) {
    if (stamp[0] != 'T') return -1;
    long long ns = 0;
    for (int k = 1; k < kStampBytes; ++k) {
        const char c = stamp[k];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return -1;
        ns = ns * 16 + digit;
    }
    return ns;
}

// --- Counting whole messages as they arrive.
struct Subscriber {
    int fd = -1;
    // MQTT: bytes of the current packet still to skip, or the header bytes
    // read so far when skip is 0.
    size_t skip = 0;
    std::string header;
    // Latency runs: the last bytes of the previous read, for a stamp that a
    // read boundary cuts, and the delays seen (nanoseconds).
    std::string tail;
    std::vector<long long>* delays = nullptr;
};

std::atomic<long long> delivered{0};
std::atomic<bool> stop{false};
std::atomic<bool> measuring{false};

void CountNuvix(Subscriber&, const char* data, size_t n, long long& count) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    for (size_t at = 0; (at = nuvix::FindLineEnd(bytes, at, n)) != 0;) ++count;
}

// NATS: every message is two lines, "MSG ..." and the payload.
void CountNats(Subscriber& s, const char* data, size_t n, long long& count) {
    long long lines = static_cast<long long>(s.skip);
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', n - (p - data)))) != nullptr; ++p) {
        ++lines;
    }
    count += lines / 2;
    s.skip = static_cast<size_t>(lines % 2);
}

// Every line feed whose line ends in a stamp gives one delay.
void CollectDelays(Subscriber& s, const char* data, size_t n) {
    const long long now = NowNs();
    const bool keep = measuring.load(std::memory_order_relaxed);
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', n - (p - data)))) != nullptr; ++p) {
        const size_t end = static_cast<size_t>(p - data) - (p > data ? 1 : 0);  // the CR
        char stamp[kStampBytes];
        const size_t fromChunk = std::min<size_t>(end, kStampBytes);
        const size_t fromTail = kStampBytes - fromChunk;
        if (fromTail > s.tail.size() || p == data) continue;
        std::memcpy(stamp, s.tail.data() + s.tail.size() - fromTail, fromTail);
        std::memcpy(stamp + fromTail, data + end - fromChunk, fromChunk);
        const long long sent = ReadStamp(stamp);
        if (sent >= 0 && keep) s.delays->push_back(now - sent);
    }
    const size_t keepBytes = std::min<size_t>(n, kStampBytes + 2);
    s.tail.append(data + n - keepBytes, keepBytes);
    if (s.tail.size() > kStampBytes + 2) s.tail.erase(0, s.tail.size() - (kStampBytes + 2));
}

void CountMqtt(Subscriber& s, const char* data, size_t n, long long& count) {
    size_t i = 0;
    while (i < n) {
        if (s.skip > 0) {
            const size_t take = std::min(s.skip, n - i);
            s.skip -= take;
            i += take;
            if (s.skip == 0) ++count;
            continue;
        }
        s.header += data[i++];
        if (s.header.size() >= 2 && (static_cast<unsigned char>(s.header.back()) & 0x80) == 0) {
            size_t length = 0, multiplier = 1;
            for (size_t k = 1; k < s.header.size(); ++k) {
                length += (static_cast<unsigned char>(s.header[k]) & 0x7f) * multiplier;
                multiplier *= 128;
            }
            s.header.clear();
            s.skip = length;
            if (length == 0) ++count;
        }
    }
}

enum class Protocol { kNuvix, kMqtt, kNats };

void ReadSubscribers(std::vector<Subscriber>* subscribers, Protocol protocol) {
    const int epoll = epoll_create1(0);
    for (Subscriber& s : *subscribers) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &s;
        epoll_ctl(epoll, EPOLL_CTL_ADD, s.fd, &event);
    }
    std::vector<char> buffer(1 << 18);
    epoll_event events[256];
    while (!stop) {
        const int n = epoll_wait(epoll, events, 256, 100);
        long long count = 0;
        for (int i = 0; i < n; ++i) {
            Subscriber& s = *static_cast<Subscriber*>(events[i].data.ptr);
            const ssize_t got = recv(s.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got == 0) {
                std::fprintf(stderr, "a subscriber was disconnected\n");
                std::exit(1);
            }
            if (got < 0) continue;
            const size_t size = static_cast<size_t>(got);
            if (protocol == Protocol::kMqtt) {
                CountMqtt(s, buffer.data(), size, count);
            } else if (protocol == Protocol::kNats) {
                CountNats(s, buffer.data(), size, count);
            } else {
                CountNuvix(s, buffer.data(), size, count);
            }
            if (s.delays != nullptr) CollectDelays(s, buffer.data(), size);
        }
        delivered += count;
    }
    close(epoll);
}

// The port of nuvix subscriber i: PORT, or the next of FANOUT_SUBSCRIBER_PORTS.
int SubscriberPort(int i, int port) {
    const char* list = std::getenv("FANOUT_SUBSCRIBER_PORTS");
    std::vector<int> ports;
    for (const char* p = list; p != nullptr && *p != '\0'; p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : "") {
        ports.push_back(std::atoi(p));
    }
    return ports.empty() ? port : ports[static_cast<size_t>(i) % ports.size()];
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "free-port") == 0) {
        std::printf("%d\n", FreePort());
        return 0;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: nuvix-fanout-load nuvix|mqtt|nats PORT SUBSCRIBERS SECONDS [PASSWORD [BATCH [RATE]]]\n");
        return 2;
    }
    const Protocol protocol = std::strcmp(argv[1], "mqtt") == 0   ? Protocol::kMqtt
                              : std::strcmp(argv[1], "nats") == 0 ? Protocol::kNats
                                                                  : Protocol::kNuvix;
    const bool mqtt = protocol == Protocol::kMqtt;
    const int port = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    const char* password = argc > 5 ? argv[5] : "demo";
    const int perSend = argc > 6 ? std::max(1, std::atoi(argv[6])) : kDefaultBatch;
    const double rate = argc > 7 && !mqtt ? std::atof(argv[7]) : 0.0;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    const int threads = std::min(count, kReaderThreads);
    std::vector<std::vector<Subscriber>> groups(static_cast<size_t>(threads));
    std::vector<std::vector<long long>> delays(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int fd = mqtt                           ? MqttSubscriber(port, i)
                       : protocol == Protocol::kNats ? NatsClient(port, true)
                                                     : NuvixSubscriber(SubscriberPort(i, port), password);
        Subscriber subscriber;
        subscriber.fd = fd;
        if (rate > 0) subscriber.delays = &delays[static_cast<size_t>(i)];
        groups[static_cast<size_t>(i % threads)].push_back(subscriber);
    }
    int publisher = -1;
    if (mqtt) {
        publisher = MqttClient(port, count);
    } else if (protocol == Protocol::kNats) {
        publisher = NatsClient(port, false);
    } else {
        publisher = Connect(port);
        NuvixLogIn(publisher, password);
    }
    std::string batch;
    const std::string message = mqtt                           ? MqttMessage()
                                : protocol == Protocol::kNats ? NatsMessage(std::string(kPayload, 'p'))
                                                              : NuvixMessage();
    for (int i = 0; i < perSend; ++i) batch += message;

    std::vector<std::thread> readers;
    for (auto& group : groups) readers.emplace_back(ReadSubscribers, &group, protocol);
    // At a fixed rate: one stamped message per send, each at its time (the
    // thread spins between them, so that no sleep's slack adds delay).
    auto stamped = [&](long long ns) {
        const std::string payload = StampedPayload(ns);
        return protocol == Protocol::kNats ? NatsMessage(payload) : std::string("AB\0\0", 4) + payload + "\r\n";
    };
    std::thread publishing([&] {
        const long long interval = rate > 0 ? static_cast<long long>(1e9 / rate) : 0;
        long long next = NowNs();
        while (!stop) {
            if (interval > 0) {
                while (NowNs() < next) {
                }
                next += interval;
                const std::string one = stamped(NowNs());
                if (send(publisher, one.data(), one.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(one.size()) && !stop) {
                    std::perror("publish");
                    std::exit(1);
                }
                continue;
            }
            if (send(publisher, batch.data(), batch.size(), MSG_NOSIGNAL) <= 0 && !stop) {
                std::perror("publish");
                std::exit(1);
            }
        }
    });
    // Half a second to settle, then the measured span.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    measuring = true;
    const long long before = delivered;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long long after = delivered;
    measuring = false;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    shutdown(publisher, SHUT_RDWR);
    publishing.join();
    for (std::thread& reader : readers) reader.join();
    const double perSecond = static_cast<double>(after - before) / elapsed;
    if (rate <= 0) {
        std::printf("%.0f\n", perSecond);
        return 0;
    }
    std::vector<long long> all;
    for (const auto& d : delays) all.insert(all.end(), d.begin(), d.end());
    if (all.empty()) {
        std::fprintf(stderr, "no message arrived\n");
        return 1;
    }
    std::sort(all.begin(), all.end());
    auto percentile = [&](double q) {
        return static_cast<double>(all[std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())))]) / 1e3;
    };
    std::printf("%.0f %.1f %.1f %.1f\n", perSecond, percentile(0.5), percentile(0.99), percentile(0.999));
    return 0;
}
