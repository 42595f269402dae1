// The memory of one idle logged-in link, measured in a fresh process.
//
// For each round this program starts a fresh copy of itself (fork and exec,
// so nothing of an earlier run is in its heap or in the C library's cache of
// thread stacks) and acts as the server for it on a loopback port. The child
// notes its resident set and its heap, makes a link with
// CreateNuvix15SELink (through the shared library, as an application does),
// logs it in, waits until the login is accepted and the receive thread sits
// idle in its wait, and notes them again; then it does the same for a second
// link. It reports the growth for each link:
//
// - resident: growth of the page tables' resident set (smaps_rollup "Rss"),
//   everything the link touched: its heap, its receive thread's stack and
//   thread block, the C library's per-thread heap arena, and (the first link
//   only) the library's code pages faulted in on first use;
// - of it anonymous (smaps_rollup "Anonymous"): the same without the code;
// - heap: bytes allocated and not freed (mallinfo2), touched or not.
//
// The first link is the figure of a fresh process; the second one is what
// every further link costs. With libmosquitto (when the build found it), the
// same is measured for a client of an MQTT broker with its network thread
// (mosquitto_new, mosquitto_connect, mosquitto_loop_start, until CONNACK),
// in rounds interleaved with the link's; mosquitto_lib_init runs before the
// first measurement, as a once-per-process setup.
//
// Usage: nuvix-idle-link-memory [rounds]   (default 5)
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/Nuvix15SE.h"
#include "bench/LoopbackSockets.h"

#ifdef NUVIX_HAVE_MOSQUITTO
#include <mosquitto.h>
#endif

namespace {

using nuvix::bench::CloseFd;
using nuvix::bench::LoopbackListener;
using nuvix::bench::WriteAll;

constexpr int kLinksPerChild = 2;
constexpr char kToken[] = "5a3c19e7";

// ---------------------------------------------------------------------------
// The child: measures itself.

struct Usage {
    long residentKiB = 0;
    long anonymousKiB = 0;
    size_t heapBytes = 0;
};

long FieldKiB(const char* text, const char* name) {
    const char* at = std::strstr(text, name);
    return at != nullptr ? std::strtol(at + std::strlen(name), nullptr, 10) : -1;
}

// Read with plain system calls into a static buffer: no heap, no stdio.
Usage Measure() {
    static char text[4096];
    Usage usage;
    const int fd = ::open("/proc/self/smaps_rollup", O_RDONLY);
    if (fd >= 0) {
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        text[n > 0 ? n : 0] = 0;
        usage.residentKiB = FieldKiB(text, "\nRss:");
        usage.anonymousKiB = FieldKiB(text, "\nAnonymous:");
    }
    const struct mallinfo2 info = mallinfo2();
    usage.heapBytes = info.uordblks + info.hblkhd;
    return usage;
}

class Verdict {
public:
    void Accept() {
        std::lock_guard<std::mutex> lock(mutex_);
        accepted_ = true;
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return accepted_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool accepted_ = false;
};

class LoginListener final : public ApplicationListener {
public:
    void OnStatus(int code, const char*) override {
        if (code == NUVIX_LOGIN_ACCEPTED) verdict.Accept();
    }
    void OnChannelMessage(const char*, int, const char*, const unsigned char*, int) override {}
    void OnSubjectMessage(const char*, const unsigned char*, int) override {}
    Verdict verdict;
};

// Lets the receive thread reach its wait before the second measurement.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

void Report(const Usage& before, const Usage& after) {
    std::printf("%ld %ld %zu\n", after.residentKiB - before.residentKiB, after.anonymousKiB - before.anonymousKiB,
                after.heapBytes - before.heapBytes);
}

int ChildNuvix(int port) {
    LoginListener listeners[kLinksPerChild];
    INuvix15SELink* links[kLinksPerChild] = {};
    for (int i = 0; i < kLinksPerChild; ++i) {
        const Usage before = Measure();
        if (!CreateNuvix15SELink(&links[i])) return 1;
        int cookie = 0;
        links[i]->Advise(&listeners[i], &cookie);
        if (links[i]->Connect("127.0.0.1", port, nullptr, 0, "idle", "w2", "w3", "secret") != NUVIX_LOGIN_SENT ||
            !listeners[i].verdict.Wait()) {
            return 1;
        }
        Settle();
        Report(before, Measure());
    }
    std::fflush(stdout);
    for (INuvix15SELink* link : links) link->Release();
    return 0;
}

#ifdef NUVIX_HAVE_MOSQUITTO
void OnConnack(struct mosquitto*, void* verdict, int code) {
    if (code == 0) static_cast<Verdict*>(verdict)->Accept();
}

int ChildMosquitto(int port) {
    mosquitto_lib_init();
    Verdict verdicts[kLinksPerChild];
    struct mosquitto* clients[kLinksPerChild] = {};
    for (int i = 0; i < kLinksPerChild; ++i) {
        const Usage before = Measure();
        clients[i] = mosquitto_new(nullptr, true, &verdicts[i]);
        if (clients[i] == nullptr) return 1;
        mosquitto_connect_callback_set(clients[i], OnConnack);
        if (mosquitto_connect(clients[i], "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(clients[i]) != MOSQ_ERR_SUCCESS || !verdicts[i].Wait()) {
            return 1;
        }
        Settle();
        Report(before, Measure());
    }
    std::fflush(stdout);
    for (struct mosquitto* client : clients) {
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, false);
        mosquitto_destroy(client);
    }
    mosquitto_lib_cleanup();
    return 0;
}
#endif

// ---------------------------------------------------------------------------
// The parent: the server for each child, and the table.

enum Kind { kNuvix, kMosquitto };
const char* const kKindNames[] = {"nuvix link", "libmosquitto"};

bool ReadExactly(int fd, unsigned char* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The server's side of a login: the init line, the client's login line,
// "xauc 200".
bool ServeNuvixLogin(int fd) {
    const std::string init = std::string("xinit ") + kToken + "\r\n";
    if (!WriteAll(fd, init.data(), init.size())) return false;
    unsigned char c = 0;
    while (c != '\n') {
        if (!ReadExactly(fd, &c, 1)) return false;
    }
    return WriteAll(fd, "xauc 200\r\n", 10);
}

// An MQTT broker's side: read the CONNECT packet, answer CONNACK accepted.
bool ServeMqttConnect(int fd) {
    unsigned char byte = 0;
    if (!ReadExactly(fd, &byte, 1) || (byte >> 4) != 1) return false;
    size_t remaining = 0;
    for (int shift = 0; shift < 28; shift += 7) {
        if (!ReadExactly(fd, &byte, 1)) return false;
        remaining |= static_cast<size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
    }
    std::vector<unsigned char> rest(remaining);
    if (remaining > 0 && !ReadExactly(fd, rest.data(), remaining)) return false;
    const char connack[] = {0x20, 0x02, 0x00, 0x00};
    return WriteAll(fd, connack, sizeof connack);
}

struct Growth {
    long residentKiB;
    long anonymousKiB;
    double heapKiB;
};

// One fresh child of `kind`; its growth per link, or empty on a failure.
std::vector<Growth> RunChild(const char* self, Kind kind) {
    LoopbackListener listening(kLinksPerChild);
    int output[2];
    if (!listening.Ok() || ::pipe(output) != 0) return {};
    const std::string port = std::to_string(listening.Port());
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], 1);
        ::close(output[0]);
        ::close(output[1]);
        ::execl(self, self, "--child", kind == kNuvix ? "nuvix" : "mosquitto", port.c_str(), nullptr);
        std::_Exit(127);
    }
    ::close(output[1]);
    std::vector<int> served;
    bool ok = child > 0;
    for (int i = 0; ok && i < kLinksPerChild; ++i) {
        const int fd = listening.Accept();
        ok = fd >= 0 && (kind == kNuvix ? ServeNuvixLogin(fd) : ServeMqttConnect(fd));
        served.push_back(fd);
    }
    std::string text;
    char chunk[256];
    ssize_t n;
    while ((n = ::read(output[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    ::close(output[0]);
    for (int& fd : served) CloseFd(fd);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<Growth> growth;
    const char* at = text.c_str();
    long resident = 0;
    long anonymous = 0;
    unsigned long heap = 0;
    int used = 0;
    while (std::sscanf(at, "%ld %ld %lu\n%n", &resident, &anonymous, &heap, &used) == 3) {
        growth.push_back({resident, anonymous, static_cast<double>(heap) / 1024.0});
        at += used;
    }
    if (growth.size() != kLinksPerChild) return {};
    return growth;
}

template <typename T>
std::string MedianAndRange(std::vector<T> values, const char* format) {
    std::sort(values.begin(), values.end());
    char text[64];
    const std::string median = [&] {
        char one[24];
        std::snprintf(one, sizeof one, format, static_cast<double>(values[values.size() / 2]));
        return std::string(one);
    }();
    char low[24];
    char high[24];
    std::snprintf(low, sizeof low, format, static_cast<double>(values.front()));
    std::snprintf(high, sizeof high, format, static_cast<double>(values.back()));
    std::snprintf(text, sizeof text, "%s (%s-%s)", median.c_str(), low, high);
    return text;
}

int Parent(const char* self, int rounds) {
    std::vector<Kind> kinds = {kNuvix};
#ifdef NUVIX_HAVE_MOSQUITTO
    kinds.push_back(kMosquitto);
#else
    std::printf("libmosquitto was not found at build time: the link alone is measured\n");
#endif
    // [kind][link] -> one Growth per round
    std::vector<std::vector<std::vector<Growth>>> results(2, std::vector<std::vector<Growth>>(kLinksPerChild));
    for (int round = 0; round < rounds; ++round) {
        for (Kind kind : kinds) {
            const std::vector<Growth> growth = RunChild(self, kind);
            if (growth.empty()) {
                std::printf("%s: the child failed\n", kKindNames[kind]);
                return 1;
            }
            for (int link = 0; link < kLinksPerChild; ++link) results[kind][link].push_back(growth[link]);
        }
    }
    std::printf("idle logged-in link in a fresh process, growth per link: median (range) of %d rounds\n", rounds);
    std::printf("%-14s %-12s %-20s %-20s %-20s\n", "client", "link", "resident kB", "of it anonymous kB",
                "heap kB");
    for (Kind kind : kinds) {
        for (int link = 0; link < kLinksPerChild; ++link) {
            std::vector<long> resident;
            std::vector<long> anonymous;
            std::vector<double> heap;
            for (const Growth& g : results[kind][link]) {
                resident.push_back(g.residentKiB);
                anonymous.push_back(g.anonymousKiB);
                heap.push_back(g.heapKiB);
            }
            std::printf("%-14s %-12s %-20s %-20s %-20s\n", kKindNames[kind], link == 0 ? "first" : "second",
                        MedianAndRange(resident, "%.0f").c_str(), MedianAndRange(anonymous, "%.0f").c_str(),
                        MedianAndRange(heap, "%.1f").c_str());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        const int port = std::atoi(argv[3]);
        if (std::strcmp(argv[2], "nuvix") == 0) return ChildNuvix(port);
#ifdef NUVIX_HAVE_MOSQUITTO
        if (std::strcmp(argv[2], "mosquitto") == 0) return ChildMosquitto(port);
#endif
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    return Parent("/proc/self/exe", rounds);
}
