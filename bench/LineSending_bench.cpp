// The line scramble over 1 KiB lines, beside memcpy of the same bytes. Every
// line the library sends through SendLine is scrambled in place, and every
// received subject line is unscrambled, so this is the per-byte cost the
// scramble adds on both paths. After the runs a table gives each operation's
// bytes per second as a fraction of memcpy's.
//
// Then the publish path: 64-byte channel messages published one call at a
// time into a loopback connection whose far end only drains, beside a raw
// send of a line of the same size per call on the same kind of socket.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/LoopbackSockets.h"
#include "bench/RatioReporter.h"
#include "protocol/LineScramble.h"
#include "protocol/LineScrambleVectors.h"
#include "connection/Nuvix2TCP.h"

namespace {

constexpr int kLineLength = 1024;
constexpr int kLines = 64;  // 64 KiB in all: stays in the first two cache levels
constexpr char kInitToken[] = "5a3c19e7";

// kLines lines of printable text, each ending in CR LF, the form in which
// the library scrambles them (no zero byte from position 3 on).
std::vector<uint8_t> MakeLines() {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> printable(0x20, 0x7E);
    std::vector<uint8_t> lines(static_cast<size_t>(kLineLength) * kLines);
    for (int i = 0; i < kLines; ++i) {
        uint8_t* line = lines.data() + static_cast<size_t>(i) * kLineLength;
        for (int j = 0; j < kLineLength - 2; ++j) line[j] = static_cast<uint8_t>(printable(rng));
        line[kLineLength - 2] = '\r';
        line[kLineLength - 1] = '\n';
    }
    return lines;
}

void BM_Memcpy(benchmark::State& state) {
    const auto in = MakeLines();
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            const size_t offset = static_cast<size_t>(i) * kLineLength;
            std::memcpy(out.data() + offset, in.data() + offset, kLineLength);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kLineLength * kLines);
    state.SetItemsProcessed(state.iterations() * kLines);
}

// Scrambling is in place; scrambling the scrambled lines again costs the
// same as scrambling plain ones (the running key never branches on the
// content beyond two compares per byte), so the buffer is not reset.
void BM_ScrambleLine(benchmark::State& state) {
    auto lines = MakeLines();
    const int32_t seed = nuvix::ComputeScrambleSeed(kInitToken);
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) nuvix::ScrambleLine(lines.data(), i * kLineLength, kLineLength, seed);
        benchmark::DoNotOptimize(lines.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kLineLength * kLines);
    state.SetItemsProcessed(state.iterations() * kLines);
}

// Unscrambling a scrambled buffer, then the result again, and so on: every
// pass works on a full line of varied bytes.
void BM_UnscrambleLine(benchmark::State& state) {
    auto lines = MakeLines();
    const int32_t seed = nuvix::ComputeScrambleSeed(kInitToken);
    for (int i = 0; i < kLines; ++i) nuvix::ScrambleLine(lines.data(), i * kLineLength, kLineLength, seed);
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            benchmark::DoNotOptimize(nuvix::UnscrambleLine(lines.data(), i * kLineLength, kLineLength, seed));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kLineLength * kLines);
    state.SetItemsProcessed(state.iterations() * kLines);
}

// A scramble followed by the unscramble that restores the line: what one
// line costs on both ends of a connection.
void BM_ScrambleRoundTrip(benchmark::State& state) {
    auto lines = MakeLines();
    const auto original = lines;
    const int32_t seed = nuvix::ComputeScrambleSeed(kInitToken);
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            nuvix::ScrambleLine(lines.data(), i * kLineLength, kLineLength, seed);
            nuvix::UnscrambleLine(lines.data(), i * kLineLength, kLineLength, seed);
        }
        benchmark::ClobberMemory();
    }
    if (lines != original) state.SkipWithError("the round trip did not restore the lines");
    state.SetBytesProcessed(state.iterations() * kLineLength * kLines);
    state.SetItemsProcessed(state.iterations() * kLines);
}

// The receive loop's way: the same lines four at a time, side by side.
void BM_UnscrambleLines(benchmark::State& state) {
    auto lines = MakeLines();
    const int32_t seed = nuvix::ComputeScrambleSeed(kInitToken);
    std::vector<nuvix::LineSpan> spans;
    for (int i = 0; i < kLines; ++i) spans.push_back({i * kLineLength, kLineLength});
    for (auto _ : state) {
        nuvix::UnscrambleLines(lines.data(), spans.data(), kLines, seed);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kLineLength * kLines);
    state.SetItemsProcessed(state.iterations() * kLines);
}

// A look-ahead's worth of subject lines (64 lines of 96 bytes, back to
// back as in a receive buffer) on each kind of vectors: 0 none (four lines
// at a time), 1 sixteen bytes, 2 thirty-two bytes (skipped where the
// processor lacks them). Items are lines.
void BM_UnscrambleSubjectLines(benchmark::State& state) {
    constexpr int kSubjectLines = 64;
    constexpr int kSubjectLength = 96;
    const auto want = static_cast<nuvix::ScrambleVectors>(state.range(0));
    if (nuvix::UseScrambleVectors(want) != want) {
        nuvix::UseScrambleVectors(nuvix::WidestScrambleVectors());
        state.SkipWithError("the processor lacks these vectors");
        return;
    }
    auto lines = MakeLines();
    const int32_t seed = nuvix::ComputeScrambleSeed(kInitToken);
    std::vector<nuvix::LineSpan> spans;
    for (int i = 0; i < kSubjectLines; ++i) spans.push_back({i * kSubjectLength, kSubjectLength});
    for (auto _ : state) {
        nuvix::UnscrambleLines(lines.data(), spans.data(), kSubjectLines, seed);
        benchmark::ClobberMemory();
    }
    nuvix::UseScrambleVectors(nuvix::WidestScrambleVectors());
    state.SetBytesProcessed(state.iterations() * kSubjectLength * kSubjectLines);
    state.SetItemsProcessed(state.iterations() * kSubjectLines);
}

// ---------------------------------------------------------------------------
// The publish path over loopback.

constexpr int kPublishBytes = 64;

// A loopback listener whose accepted connection is drained by a thread.
class DrainingPeer {
public:
    ~DrainingPeer() {
        if (drain_.joinable()) drain_.join();
        nuvix::bench::CloseFd(server_);
    }
    int Port() const { return listener_.Port(); }
    // Accepts the client that has connected and starts draining it.
    bool AcceptAndDrain() {
        server_ = listener_.Accept();
        if (server_ < 0) return false;
        drain_ = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            while (::recv(server_, buffer.data(), buffer.size(), 0) > 0) {
            }
        });
        return true;
    }

private:
    nuvix::bench::LoopbackListener listener_;
    int server_ = -1;
    std::thread drain_;
};

void BM_RawSendLine(benchmark::State& state) {
    DrainingPeer peer;
    const int fd = nuvix::bench::ConnectTo(peer.Port(), true);
    if (fd < 0 || !peer.AcceptAndDrain()) {
        state.SkipWithError("no loopback connection");
        if (fd >= 0) ::close(fd);
        return;
    }
    const std::string line = "ABCD" + std::string(kPublishBytes, 'x') + "\r\n";
    for (auto _ : state) {
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            state.SkipWithError("send failed");
            break;
        }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_PublishChannel64(benchmark::State& state) {
    DrainingPeer peer;
    nuvix::Nuvix2TCP connection(nullptr);
    if (connection.channel.Open("127.0.0.1", peer.Port()) != 1 || !peer.AcceptAndDrain()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const std::vector<uint8_t> data(kPublishBytes, 'x');
    for (auto _ : state) {
        if (connection.PublishChannelMessage("AB", nullptr, data.data(), kPublishBytes) != kPublishBytes) {
            state.SkipWithError("publish failed");
            break;
        }
    }
    connection.channel.Close();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (kPublishBytes + 6));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ScrambleLine);
BENCHMARK(BM_UnscrambleLine);
BENCHMARK(BM_ScrambleRoundTrip);
BENCHMARK(BM_UnscrambleLines);
BENCHMARK(BM_UnscrambleSubjectLines)->DenseRange(0, 2);
BENCHMARK(BM_RawSendLine)->UseRealTime();
BENCHMARK(BM_PublishChannel64)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    nuvix::bench::RatioReporter reporter;
    if (!reporter.RunBenchmarks(argc, argv)) return 1;

    const auto base = reporter.Rates().find("BM_Memcpy");
    if (base != reporter.Rates().end() && base->second > 0) {
        std::printf("\nline scramble on %d-byte lines: bytes/s as a fraction of memcpy's (%.0f MB/s)\n",
                    kLineLength, base->second / 1e6);
        for (const char* name :
             {"BM_ScrambleLine", "BM_UnscrambleLine", "BM_ScrambleRoundTrip", "BM_UnscrambleLines"}) {
            const auto rate = reporter.Rates().find(name);
            if (rate == reporter.Rates().end()) continue;
            std::printf("%-22s %10.1f MB/s  ratio %.4f (memcpy %.0fx faster)\n", name, rate->second / 1e6,
                        rate->second / base->second, base->second / rate->second);
        }
    }
    const auto raw = reporter.Rates().find("BM_RawSendLine/real_time");
    const auto publish = reporter.Rates().find("BM_PublishChannel64/real_time");
    if (raw != reporter.Rates().end() && publish != reporter.Rates().end() && raw->second > 0) {
        const double lineBytes = kPublishBytes + 6;
        std::printf("\npublish of %d-byte channel messages: %.0f msg/s, raw send of the same line %.0f msg/s, "
                    "ratio %.3f\n",
                    kPublishBytes, publish->second / lineBytes, raw->second / lineBytes, publish->second / raw->second);
    }
    return 0;
}
