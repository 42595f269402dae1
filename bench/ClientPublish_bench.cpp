// Publishing 64-byte channel messages through the C++ layer's queue
// (Client::publish, then flush) to a feeder on loopback TCP that reads and
// counts the lines, side by side with the cheapest way to put the same lines
// on a socket: one raw send per line. Each round runs the raw sender and
// then the client, so that both see the same machine load; the table at the
// end gives the client's rate as a fraction of the raw sender's and the
// context switches per message of the whole process (getrusage), which show
// how often the publishing thread and the layer's sender wake each other.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/LoopbackSockets.h"
#include "bench/RatioReporter.h"
#include "NuvixClient.h"

namespace {

using nuvix::bench::CloseFd;
using nuvix::bench::ConnectTo;
using nuvix::bench::LoopbackListener;
using nuvix::bench::WriteAll;

constexpr int kPayloadBytes = 64;
constexpr int64_t kLineBytes = kPayloadBytes + 6;  // "ABCD", the payload, CR LF
constexpr int kMessagesPerIteration = 20000;
constexpr int kRounds = 3;
constexpr char kToken[] = "5a3c19e7";

long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Counts the lines that arrive on fd, on its own thread.
class LineCounter {
public:
    explicit LineCounter(int fd) : thread_([this, fd] {
          nuvix::bench::ReadCountingLines(fd, 1 << 16, [this](int64_t lines) { seen_ += lines; });
      }) {}
    ~LineCounter() { thread_.join(); }
    // Waits until `target` lines have come in all; false after 20 s.
    bool WaitFor(int64_t target) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen_.load(std::memory_order_acquire) < target) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    std::atomic<int64_t> seen_{0};
    std::thread thread_;
};

void Finish(benchmark::State& state, int64_t messages, long switches) {
    state.SetBytesProcessed(messages * kLineBytes);
    state.counters["switches/msg"] = messages > 0 ? static_cast<double>(switches) / static_cast<double>(messages) : 0;
}

void BM_RawSendPerLine(benchmark::State& state) {
    LoopbackListener listening(4);
    int client = listening.Ok() ? ConnectTo(listening.Port(), true) : -1;
    int server = client >= 0 ? listening.Accept() : -1;
    if (server < 0) {
        state.SkipWithError("no loopback connection");
        CloseFd(client);
        return;
    }
    const std::string line = "ABCD" + std::string(kPayloadBytes, 'x') + "\r\n";
    int64_t sent = 0;
    long switches = 0;
    {
        LineCounter counter(server);
        const long before = ContextSwitches();
        for (auto _ : state) {
            for (int i = 0; i < kMessagesPerIteration; ++i) {
                if (!WriteAll(client, line.data(), line.size())) state.SkipWithError("send failed");
            }
            sent += kMessagesPerIteration;
            if (!counter.WaitFor(sent)) state.SkipWithError("the reader fell behind");
        }
        switches = ContextSwitches() - before;
        ::shutdown(client, SHUT_WR);
    }
    CloseFd(client);
    CloseFd(server);
    Finish(state, sent, switches);
}

// The feeder's side of a login: init line, the login line, "xauc 200".
int ServeLogin(const LoopbackListener& listening) {
    int fd = listening.Accept();
    if (fd < 0) return -1;
    const std::string init = std::string("xinit ") + kToken + "\r\n";
    char c = 0;
    bool ok = WriteAll(fd, init.data(), init.size());
    while (ok && c != '\n') ok = ::recv(fd, &c, 1, 0) == 1;
    if (!ok || !WriteAll(fd, "xauc 200\r\n", 10)) CloseFd(fd);
    return fd;
}

void BM_ClientQueue(benchmark::State& state) {
    LoopbackListener listening(4);
    int server = -1;
    int64_t sent = 0;
    long switches = 0;
    {
        nuvix::Client client;
        nuvix::ConnectOptions options;
        options.port = listening.Port();
        options.password = "secret";
        std::thread feeder([&] { server = ServeLogin(listening); });
        const int verdict = client.connect(options);
        feeder.join();
        if (verdict != NUVIX_LOGIN_ACCEPTED || server < 0) {
            state.SkipWithError("no login on loopback");
            CloseFd(server);
            return;
        }
        const std::string payload(kPayloadBytes, 'x');
        LineCounter counter(server);
        const long before = ContextSwitches();
        for (auto _ : state) {
            for (int i = 0; i < kMessagesPerIteration; ++i) {
                if (client.publish("AB", payload) != 0) state.SkipWithError("publish refused");
            }
            sent += kMessagesPerIteration;
            if (!client.flush(std::chrono::seconds(20)) || !counter.WaitFor(sent)) {
                state.SkipWithError("the messages did not all arrive");
            }
        }
        switches = ContextSwitches() - before;
        client.close();
    }
    CloseFd(server);
    Finish(state, sent, switches);
}

void RegisterRounds() {
    for (int64_t round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_RawSendPerLine", BM_RawSendPerLine)
            ->Arg(round)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);
        benchmark::RegisterBenchmark("BM_ClientQueue", BM_ClientQueue)
            ->Arg(round)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterRounds();
    nuvix::bench::RatioReporter reporter;
    if (!reporter.RunBenchmarks(argc, argv)) return 1;
    std::map<long, std::pair<double, double>> rounds;  // raw, client messages per second
    for (const auto& entry : reporter.Rates()) {
        long round = 0;
        if (std::sscanf(entry.first.c_str(), "BM_RawSendPerLine/%ld", &round) == 1) rounds[round].first = entry.second;
        if (std::sscanf(entry.first.c_str(), "BM_ClientQueue/%ld", &round) == 1) rounds[round].second = entry.second;
    }
    std::vector<std::tuple<double, double, double>> ratios;
    for (const auto& r : rounds) {
        if (r.second.first > 0 && r.second.second > 0) {
            ratios.emplace_back(r.second.second / r.second.first, r.second.first, r.second.second);
        }
    }
    if (ratios.empty()) return 0;
    std::sort(ratios.begin(), ratios.end());
    const auto& median = ratios[ratios.size() / 2];
    std::printf("\n64-byte publishes: client queue / one raw send per line, median %.3f (range %.3f-%.3f); "
                "raw %.0f msg/s, client %.0f msg/s\n",
                std::get<0>(median), std::get<0>(ratios.front()), std::get<0>(ratios.back()), std::get<1>(median) / kLineBytes,
                std::get<2>(median) / kLineBytes);
    return 0;
}
