// The receive path as an application sees it: a link made with
// CreateNuvix15SELink, logged in to a feeder on loopback TCP, a listener
// registered with Advise counting what arrives. Every message goes through
// the receive loop, the line routing, the reassembly and the link's relay to
// the application's listener.
//
// Side by side with it, on the same byte stream, runs the cheapest possible
// reader: recv into a buffer of the link's size (128 KiB) and memchr for the
// line feeds. Each round measures the raw reader and then the link on one
// case, so that both see the same machine load; the table at the end gives
// the link's rate as a fraction of the raw reader's, the median of the
// rounds and their range.
//
// Cases: channel lines of 64 and of 1000 data bytes, 100 kB channel messages
// in blocks of 1012 data bytes (plain text, and text with line feeds and
// two-byte letters that escape), and scrambled subject lines of 64 data bytes.
// The feeder (the benchmark thread) writes one batch of about 1 MiB per
// iteration and waits until the reader has taken all of it in.
//
// After the ratios it prints a cost that must not grow with the receive
// path's speed: the login latency (Connect until the listener hears that the
// login was accepted). The memory of an idle link is measured in a fresh
// process of its own by nuvix-idle-link-memory (bench/idle-link): here, after
// the benchmarks, freed heap and the C library's cached thread stacks would
// be reused and hide most of it.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/Nuvix15SE.h"
#include "bench/LoopbackSockets.h"
#include "bench/RatioReporter.h"
#include "bench/WireLines.h"
#include "protocol/LineScramble.h"
#include "protocol/PayloadEncodings.h"

namespace {

using nuvix::bench::Escaped;
using nuvix::bench::LetterText;
using nuvix::bench::SubjectLine;

constexpr size_t kBatchBytes = 1 << 20;
constexpr int kRawBufferSize = 128 * 1024;  // the link's receive buffer, kReceiveBufferBytes
constexpr int kRounds = 3;
constexpr char kToken[] = "5a3c19e7";

enum Case : int64_t { kChannel64 = 0, kChannel1000 = 1, kBlocks100k = 2, kSubject64 = 3, kEscapedBlocks100k = 4 };
const char* const kCaseNames[] = {"64-byte channel lines", "1000-byte channel lines", "100 kB messages in blocks",
                                  "64-byte subject lines", "100 kB blocks, escape-heavy"};

// ---------------------------------------------------------------------------
// The byte stream of one batch.

std::string Text(std::mt19937& rng, size_t size) {
    // Printable text: a channel line carries its data unencoded.
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.,;:-\"{}";
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string s(size, ' ');
    for (char& c : s) c = kAlphabet[pick(rng)];
    return s;
}

// Ids as publishers draw them: bit 0x20 in both bytes keeps out CR, LF, NUL.
uint16_t MessageId(int counter) { return static_cast<uint16_t>((counter & 0xDFDF) | 0x2020); }

// A channel message in block lines: "ABCD" 01 sequence id, then name 01
// total 01 in the first block, then up to 1012 data bytes escape-encoded.
std::string ChannelBlocks(const std::string& data, uint16_t id) {
    std::string lines;
    uint8_t sequence = 31;
    for (size_t at = 0; at < data.size(); at += 1012) {
        std::string line = "ABCD";
        line += '\x01';
        line += static_cast<char>(sequence);
        line += static_cast<char>(id >> 8);
        line += static_cast<char>(id & 0xFF);
        if (at == 0) line += "quotes\x01" + std::to_string(data.size()) + "\x01";
        line += Escaped(data, at, std::min<size_t>(1012, data.size() - at));
        lines += line + "\r\n";
        sequence = sequence == 255 ? 32 : static_cast<uint8_t>(sequence + 1);
    }
    return lines;
}

struct Batch {
    std::string bytes;
    int64_t lines = 0;
    int64_t messages = 0;
    int64_t dataBytes = 0;
};

Batch MakeBatch(int64_t kind) {
    std::mt19937 rng(20240611);
    const int32_t seed = nuvix::ComputeScrambleSeed(kToken);
    Batch batch;
    int counter = 0;
    while (batch.bytes.size() < kBatchBytes) {
        const size_t size = kind == kChannel64 || kind == kSubject64 ? 64 : kind == kChannel1000 ? 1000 : 100000;
        const std::string data = kind == kEscapedBlocks100k ? LetterText(rng, size) : Text(rng, size);
        if (kind == kBlocks100k || kind == kEscapedBlocks100k) {
            batch.bytes += ChannelBlocks(data, MessageId(counter++));
        } else if (kind == kSubject64) {
            batch.bytes += SubjectLine(data, MessageId(counter++), seed);
        } else {
            batch.bytes += "ABCD" + data + "\r\n";
        }
        ++batch.messages;
        batch.dataBytes += static_cast<int64_t>(size);
    }
    batch.lines = std::count(batch.bytes.begin(), batch.bytes.end(), '\n');
    return batch;
}

const Batch& BatchOf(int64_t kind) {
    static std::map<int64_t, Batch> batches;
    auto found = batches.find(kind);
    if (found == batches.end()) found = batches.emplace(kind, MakeBatch(kind)).first;
    return found->second;
}

using nuvix::bench::CloseFd;
using nuvix::bench::ConnectTo;
using nuvix::bench::LoopbackListener;
using nuvix::bench::WriteAll;

// ---------------------------------------------------------------------------
// The feeder's socket.

// The feeder's side of a login: accept, send the init line, read the login
// line, accept it. Returns the server socket or -1.
int ServeLogin(const LoopbackListener& listening) {
    int fd = listening.Accept();
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string init = std::string("xinit ") + kToken + "\r\n";
    char c = 0;
    bool ok = WriteAll(fd, init.data(), init.size());
    while (ok && c != '\n') ok = ::recv(fd, &c, 1, 0) == 1;
    if (!ok || !WriteAll(fd, "xauc 200\r\n", 10)) CloseFd(fd);
    return fd;
}

// ---------------------------------------------------------------------------
// Progress shared by a reader and the feeding benchmark thread.

class Progress {
public:
    // By the one thread that reads: `seen` units in all so far. Wakes the
    // feeder only when its target is reached.
    void Reach(int64_t seen) {
        seen_.store(seen, std::memory_order_release);
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    int64_t Target() const { return target_.load(std::memory_order_relaxed); }
    void Expect(int64_t target) { target_.store(target, std::memory_order_release); }
    bool WaitFor(int64_t target) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return seen_.load(std::memory_order_acquire) >= target; });
        return seen_.load(std::memory_order_acquire) >= target;
    }

private:
    std::atomic<int64_t> seen_{0};
    std::atomic<int64_t> target_{INT64_MAX};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The application's listener: counts messages and data bytes, checks the
// zero byte after every delivered buffer, and notes the login verdict.
class CountingListener final : public ApplicationListener {
public:
    explicit CountingListener(Progress* progress) : progress_(progress) {}

    void OnChannelMessage(const char*, int, const char*, const unsigned char* data, int length) override {
        Count(data, length);
    }
    void OnSubjectMessage(const char*, const unsigned char* data, int length) override { Count(data, length); }
    void OnStatus(int code, const char*) override {
        if (code == NUVIX_LOGIN_ACCEPTED) {
            std::lock_guard<std::mutex> lock(mutex_);
            accepted_ = true;
            changed_.notify_all();
        } else {
            otherStatuses.fetch_add(1, std::memory_order_relaxed);
        }
    }
    bool WaitForLogin() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return accepted_; });
    }

    // Touched only on the receive thread; read after the link is released.
    int64_t bytes = 0;
    int64_t malformed = 0;
    std::atomic<int64_t> otherStatuses{0};

private:
    // Plain counting, as cheap as an application's own bookkeeping: the
    // feeder hears of progress only when its target is reached.
    void Count(const unsigned char* data, int length) {
        if (data[length] != 0) ++malformed;
        bytes += length;
        if (progress_ != nullptr && ++messages_ >= progress_->Target()) progress_->Reach(messages_);
    }
    Progress* progress_;
    int64_t messages_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool accepted_ = false;
};

// A link logged in to the feeder; server is the feeder's socket.
struct LoggedInLink {
    LoggedInLink(const LoopbackListener& listening, CountingListener* listener) {
        if (!CreateNuvix15SELink(&link)) return;
        int cookie = 0;
        link->Advise(listener, &cookie);
        link->SetKeepAliveTimeout(86400);  // no keep-alive end between runs
        std::thread feeder([&] { server = ServeLogin(listening); });
        const int result = link->Connect("127.0.0.1", listening.Port(), nullptr, 0, "bench", "w2", "w3", "secret");
        feeder.join();
        ok = result == NUVIX_LOGIN_SENT && server >= 0 && listener->WaitForLogin();
    }
    ~LoggedInLink() {
        if (link != nullptr) link->Release();
        CloseFd(server);
    }
    LoggedInLink(const LoggedInLink&) = delete;
    LoggedInLink& operator=(const LoggedInLink&) = delete;

    INuvix15SELink* link = nullptr;
    int server = -1;
    bool ok = false;
};

// Writes one batch per iteration and waits until `units` more have been
// seen. Returns the batches done.
int64_t Feed(benchmark::State& state, int server, const Batch& batch, int64_t units, Progress& progress) {
    int64_t batches = 0;
    for (auto _ : state) {
        const int64_t target = (batches + 1) * units;
        progress.Expect(target);
        if (!WriteAll(server, batch.bytes.data(), batch.bytes.size()) || !progress.WaitFor(target)) {
            state.SkipWithError("the reader fell behind or the connection broke");
            break;
        }
        ++batches;
    }
    return batches;
}

void Finish(benchmark::State& state, const Batch& batch, int64_t batches) {
    state.SetBytesProcessed(batches * static_cast<int64_t>(batch.bytes.size()));
    state.counters["msg/s"] =
        benchmark::Counter(static_cast<double>(batches * batch.messages), benchmark::Counter::kIsRate);
    state.SetLabel(kCaseNames[state.range(0)]);
}

// Arguments: case, round.
void BM_RawReader(benchmark::State& state) {
    const Batch& batch = BatchOf(state.range(0));
    LoopbackListener listening(64);
    int client = listening.Ok() ? ConnectTo(listening.Port(), false) : -1;
    int server = client >= 0 ? listening.Accept() : -1;
    if (server < 0) {
        state.SkipWithError("no loopback connection");
        CloseFd(client);
        return;
    }
    Progress progress;
    std::thread reader([&] {
        int64_t seen = 0;
        nuvix::bench::ReadCountingLines(client, kRawBufferSize, [&](int64_t lines) {
            seen += lines;
            if (seen >= progress.Target()) progress.Reach(seen);
        });
    });
    const int64_t batches = Feed(state, server, batch, batch.lines, progress);
    ::shutdown(server, SHUT_WR);
    reader.join();
    CloseFd(server);
    CloseFd(client);
    Finish(state, batch, batches);
}

void BM_PublicLink(benchmark::State& state) {
    const Batch& batch = BatchOf(state.range(0));
    LoopbackListener listening(64);
    Progress progress;
    CountingListener listener(&progress);
    int64_t batches = 0;
    {
        LoggedInLink logged(listening, &listener);
        if (!logged.ok) {
            state.SkipWithError("no login on loopback");
            return;
        }
        batches = Feed(state, logged.server, batch, batch.messages, progress);
    }
    if (listener.malformed != 0) state.SkipWithError("a delivered buffer lacked its zero byte");
    if (listener.otherStatuses.load() != 0) state.SkipWithError("unexpected status reports");
    if (listener.bytes != batches * batch.dataBytes) state.SkipWithError("delivered byte count is off");
    Finish(state, batch, batches);
}

// One round per case after another, the raw reader just before the link.
void RegisterRounds() {
    for (int64_t kind : {kChannel64, kChannel1000, kBlocks100k, kSubject64, kEscapedBlocks100k}) {
        for (int64_t round = 0; round < kRounds; ++round) {
            benchmark::RegisterBenchmark("BM_RawReader", BM_RawReader)
                ->Args({kind, round})->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.3);
            benchmark::RegisterBenchmark("BM_PublicLink", BM_PublicLink)
                ->Args({kind, round})->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.3);
        }
    }
}

// ---------------------------------------------------------------------------
// Login latency.

void PrintLoginLatency() {
    constexpr int kLinks = 32;
    LoopbackListener listening(64);
    std::vector<double> latencies;
    std::vector<std::unique_ptr<CountingListener>> listeners;
    std::vector<std::unique_ptr<LoggedInLink>> links;
    for (int i = 0; i < kLinks; ++i) {
        listeners.emplace_back(new CountingListener(nullptr));
        const auto start = std::chrono::steady_clock::now();
        links.emplace_back(new LoggedInLink(listening, listeners.back().get()));
        const auto end = std::chrono::steady_clock::now();
        if (!links.back()->ok) {
            std::printf("login failed\n");
            return;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("\nlogin latency (Connect until accepted, %d links): median %.3f ms, range %.3f..%.3f ms\n", kLinks,
                latencies[latencies.size() / 2], latencies.front(), latencies.back());
    std::printf("(the memory of an idle link: nuvix-idle-link-memory, in a fresh process)\n");
}

}  // namespace

int main(int argc, char** argv) {
    RegisterRounds();
    nuvix::bench::RatioReporter reporter;
    if (!reporter.RunBenchmarks(argc, argv)) return 1;

    // Per case and round: (raw, link) bytes per second.
    std::map<std::pair<long, long>, std::pair<double, double>> pairs;
    for (const auto& entry : reporter.Rates()) {
        long kind = 0;
        long round = 0;
        if (std::sscanf(entry.first.c_str(), "BM_RawReader/%ld/%ld", &kind, &round) == 2) {
            pairs[{kind, round}].first = entry.second;
        } else if (std::sscanf(entry.first.c_str(), "BM_PublicLink/%ld/%ld", &kind, &round) == 2) {
            pairs[{kind, round}].second = entry.second;
        }
    }
    std::map<long, std::vector<std::tuple<double, double, double>>> byCase;  // ratio, raw, link
    for (const auto& entry : pairs) {
        if (entry.second.first > 0 && entry.second.second > 0) {
            byCase[entry.first.first].emplace_back(entry.second.second / entry.second.first, entry.second.first,
                                                   entry.second.second);
        }
    }
    std::printf("\nreceive through the public interface: link rate / raw reader rate, same byte stream\n");
    std::printf("%-28s %7s %14s %12s %12s %12s\n", "case", "ratio", "range", "raw MB/s", "link MB/s", "link msg/s");
    for (auto& entry : byCase) {
        auto& rounds = entry.second;
        std::sort(rounds.begin(), rounds.end());
        const auto& median = rounds[rounds.size() / 2];
        const Batch& batch = BatchOf(entry.first);
        const double perMessage = static_cast<double>(batch.bytes.size()) / static_cast<double>(batch.messages);
        char range[32];
        std::snprintf(range, sizeof range, "%.3f-%.3f", std::get<0>(rounds.front()), std::get<0>(rounds.back()));
        std::printf("%-28s %7.3f %14s %12.1f %12.1f %12.0f\n", kCaseNames[entry.first], std::get<0>(median), range,
                    std::get<1>(median) / 1e6, std::get<2>(median) / 1e6, std::get<2>(median) / perMessage);
    }
    PrintLoginLatency();
    return 0;
}
