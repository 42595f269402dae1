// The receive path end to end over loopback TCP, beside a baseline that reads
// the same byte stream the cheapest way possible.
//
// A listening socket on 127.0.0.1 accepts one client; the benchmark thread is
// the pushing peer: each iteration it writes one batch of about 1 MiB of
// lines and then waits until the reader on the other end has seen all of
// them. The reader runs on its own thread and is either
//  - the baseline: recv into a 16 KiB buffer and count line feeds, or
//  - a Nuvix2TCP connection running its ReceiveLoop (select, recv, cutting
//    lines, HandleLine, the expiry pass) and delivering every message to a
//    sink that only counts.
// Streams: single-line channel messages ("ABCD", data, CR LF), and scrambled
// subject messages that each fit in one block (unscramble, header parsing,
// escape decoding, delivery).
//
// Both report bytes/s (wire bytes) and messages/s. After the runs a table
// gives, for each stream and message size, the connection's rate as a
// fraction of the baseline's on the same stream.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/LoopbackSockets.h"
#include "bench/RatioReporter.h"
#include "bench/WireLines.h"
#include "api/NuvixEventListener.h"
#include "protocol/LineScramble.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/PayloadEncodings.h"

namespace {

using nuvix::bench::SubjectLine;

constexpr size_t kBatchBytes = 1 << 20;
constexpr int kBaselineBufferSize = 16 * 1024;
constexpr char kInitToken[] = "5a3c19e7";

enum Stream : int64_t { kChannelLines = 0, kSubjectLines = 1 };

const char* StreamName(int64_t stream) { return stream == kChannelLines ? "channel" : "subject"; }

// ---------------------------------------------------------------------------
// Building one batch of lines.

std::string Payload(std::mt19937& rng, size_t size) {
    // Printable text: a channel line carries its data as sent, so it must
    // hold neither CR nor LF.
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.,;:-";
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string s(size, ' ');
    for (char& c : s) c = kAlphabet[pick(rng)];
    return s;
}

std::string ChannelLine(const std::string& data) { return "ABCD" + data + "\r\n"; }

struct Batch {
    std::string bytes;
    int64_t lines = 0;
    int64_t payloadBytes = 0;  // data bytes the application receives
};

Batch MakeBatch(int64_t stream, size_t dataSize) {
    std::mt19937 rng(20240611);
    const int32_t seed = nuvix::ComputeScrambleSeed(kInitToken);
    Batch batch;
    int counter = 0;
    while (batch.bytes.size() < kBatchBytes) {
        const std::string data = Payload(rng, dataSize);
        if (stream == kChannelLines) {
            batch.bytes += ChannelLine(data);
        } else {
            // Ids as publishers draw them: bit 0x20 set in both bytes, so
            // that neither byte is CR, LF or NUL.
            const uint16_t id = static_cast<uint16_t>((counter++ & 0xDFDF) | 0x2020);
            batch.bytes += SubjectLine(data, id, seed);
        }
        ++batch.lines;
        batch.payloadBytes += static_cast<int64_t>(dataSize);
    }
    return batch;
}

using nuvix::bench::CloseFd;
using nuvix::bench::ConnectTo;
using nuvix::bench::LoopbackListener;

bool WriteAll(int fd, const std::string& bytes) { return nuvix::bench::WriteAll(fd, bytes.data(), bytes.size()); }

// ---------------------------------------------------------------------------
// Progress shared by a reader thread and the pushing benchmark thread.

class Progress {
public:
    // Called by the reader; wakes the pusher only when its target is reached.
    void Add(int64_t lines) {
        const int64_t now = seen_.fetch_add(lines, std::memory_order_acq_rel) + lines;
        if (now >= target_.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(mutex_);
            changed_.notify_all();
        }
    }
    void End() {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // Set before a batch goes out, so that the reader wakes the pusher once
    // per batch rather than at every receive.
    void Expect(int64_t target) { target_.store(target, std::memory_order_release); }
    // Waits until the reader has seen target lines in all; false when the
    // reader ended first or lines went missing (nothing for ten seconds).
    bool WaitFor(int64_t target) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return ended_ || seen_.load(std::memory_order_acquire) >= target; });
        return seen_.load(std::memory_order_acquire) >= target;
    }

private:
    std::atomic<int64_t> seen_{0};
    std::atomic<int64_t> target_{INT64_MAX};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// Counts messages and checks each delivered buffer ends in its zero byte.
class CountingSink : public nuvix::NuvixEventListener {
public:
    explicit CountingSink(Progress& progress) : progress_(progress) {}
    virtual ~CountingSink() = default;

    void OnStatus(int code, const char* text) override {
        if (statuses.fetch_add(1, std::memory_order_relaxed) == 0) {
            std::fprintf(stderr, "unexpected status %d %s\n", code, text != nullptr ? text : "");
        }
    }
    void OnChannelMessage(const char*, int, const char*, const unsigned char* data, int length) override {
        Count(data, length);
    }
    void OnSubjectMessage(const char*, const char*, const unsigned char* data, int length, int, int) override {
        Count(data, length);
    }

    std::atomic<int64_t> statuses{0};
    std::atomic<int64_t> bytes{0};
    std::atomic<int64_t> malformed{0};

private:
    void Count(const unsigned char* data, int length) {
        if (data[length] != 0) malformed.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(length, std::memory_order_relaxed);
        progress_.Add(1);
    }
    Progress& progress_;
};

// The pushing side of both benchmarks: each iteration writes one batch and
// waits until the reader has seen all its lines. Returns the batches done.
int64_t PushBatches(benchmark::State& state, int server, const Batch& batch, Progress& progress,
                    const char* failure) {
    int64_t batches = 0;
    for (auto _ : state) {
        const int64_t target = (batches + 1) * batch.lines;
        progress.Expect(target);
        if (!WriteAll(server, batch.bytes) || !progress.WaitFor(target)) {
            state.SkipWithError(failure);
            break;
        }
        ++batches;
    }
    return batches;
}

void Finish(benchmark::State& state, const Batch& batch, int64_t batches) {
    const int64_t wireBytes = batches * static_cast<int64_t>(batch.bytes.size());
    state.SetBytesProcessed(wireBytes);
    state.SetItemsProcessed(batches * batch.lines);
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(batches * batch.lines), benchmark::Counter::kIsRate);
    state.counters["line_bytes"] = static_cast<double>(batch.bytes.size()) / static_cast<double>(batch.lines);
    state.SetLabel(StreamName(state.range(0)));
}

// ---------------------------------------------------------------------------
// Baseline: the raw reader.

void BM_RawSocketReader(benchmark::State& state) {
    const Batch batch = MakeBatch(state.range(0), static_cast<size_t>(state.range(1)));
    LoopbackListener listener;
    int client = listener.Ok() ? ConnectTo(listener.Port(), true) : -1;
    int server = client >= 0 ? listener.Accept() : -1;
    if (server < 0) {
        state.SkipWithError("no loopback connection");
        CloseFd(client);
        return;
    }
    Progress progress;
    std::thread reader([&] {
        nuvix::bench::ReadCountingLines(client, kBaselineBufferSize, [&](int64_t lines) { progress.Add(lines); });
        progress.End();
    });

    const int64_t batches =
        PushBatches(state, server, batch, progress, "the reader fell behind or the connection broke");
    ::shutdown(server, SHUT_WR);
    reader.join();
    CloseFd(server);
    CloseFd(client);

    Finish(state, batch, batches);
}

// ---------------------------------------------------------------------------
// Measured: a connection's receive loop.

void BM_ConnectionReceiveLoop(benchmark::State& state) {
    const Batch batch = MakeBatch(state.range(0), static_cast<size_t>(state.range(1)));
    LoopbackListener listener;
    Progress progress;
    CountingSink sink(progress);
    nuvix::Nuvix2TCP connection(&sink);
    // As after a login: the seed of the init token, the login accepted, and
    // no keep-alive end while the benchmark pauses between runs.
    connection.scrambleSeed = nuvix::ComputeScrambleSeed(kInitToken);
    connection.authorized = 1;
    connection.keepAliveTimeout = 86400;
    int server = -1;
    if (!listener.Ok() || connection.channel.Open("127.0.0.1", listener.Port()) != 1 ||
        (server = listener.Accept()) < 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::thread loop([&] {
        connection.ReceiveLoop();
        progress.End();
    });

    const int64_t batches = PushBatches(state, server, batch, progress, "messages were lost or the connection broke");
    connection.Quit();
    loop.join();
    CloseFd(server);

    if (sink.malformed.load() != 0) state.SkipWithError("a delivered buffer lacked its zero byte");
    if (sink.statuses.load() != 0) state.SkipWithError("unexpected status reports");
    if (sink.bytes.load() != batches * batch.payloadBytes) state.SkipWithError("delivered byte count is off");

    Finish(state, batch, batches);
}

// Arguments: stream kind, data bytes per message.
void Arguments(benchmark::internal::Benchmark* b) {
    for (int64_t size : {16, 100, 1000}) b->Args({kChannelLines, size});
    for (int64_t size : {100, 1000}) b->Args({kSubjectLines, size});
}

BENCHMARK(BM_RawSocketReader)->Apply(Arguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectionReceiveLoop)->Apply(Arguments)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    nuvix::bench::RatioReporter reporter;
    if (!reporter.RunBenchmarks(argc, argv)) return 1;

    // Pair each measured run with the baseline run of the same arguments,
    // in order of stream and message size.
    std::map<std::pair<long, long>, std::pair<double, double>> pairs;  // (raw, connection) bytes/s
    for (const auto& entry : reporter.Rates()) {
        long stream = 0;
        long size = 0;
        const char* name = entry.first.c_str();
        if (std::sscanf(name, "BM_RawSocketReader/%ld/%ld", &stream, &size) == 2) {
            pairs[{stream, size}].first = entry.second;
        } else if (std::sscanf(name, "BM_ConnectionReceiveLoop/%ld/%ld", &stream, &size) == 2) {
            pairs[{stream, size}].second = entry.second;
        }
    }
    std::printf("\nreceive path: connection throughput as a fraction of the raw reader's (same byte stream)\n");
    std::printf("%-8s %8s %12s %12s %14s %14s %7s\n", "stream", "data", "raw MB/s", "conn MB/s", "raw msg/s",
                "conn msg/s", "ratio");
    for (const auto& entry : pairs) {
        const double raw = entry.second.first;
        const double measured = entry.second.second;
        if (raw <= 0 || measured <= 0) continue;
        const Batch batch = MakeBatch(entry.first.first, static_cast<size_t>(entry.first.second));
        const double perMessage = static_cast<double>(batch.bytes.size()) / static_cast<double>(batch.lines);
        std::printf("%-8s %8ld %12.1f %12.1f %14.0f %14.0f %7.3f\n", StreamName(entry.first.first),
                    entry.first.second, raw / 1e6, measured / 1e6, raw / perMessage, measured / perMessage,
                    measured / raw);
    }
    return 0;
}
