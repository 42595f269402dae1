// The line scramble over 1 KiB lines, beside memcpy of the same bytes. Every
// line the library sends through SendLine is scrambled in place, and every
// received subject line is unscrambled, so this is the per-byte cost the
// scramble adds on both paths. After the runs a table gives each operation's
// bytes per second as a fraction of memcpy's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "connection/LineScramble.h"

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

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ScrambleLine);
BENCHMARK(BM_UnscrambleLine);
BENCHMARK(BM_ScrambleRoundTrip);

}  // namespace

int main(int argc, char** argv) {
    nuvix::bench::RatioReporter reporter;
    if (!reporter.RunBenchmarks(argc, argv)) return 1;

    const auto base = reporter.Rates().find("BM_Memcpy");
    if (base != reporter.Rates().end() && base->second > 0) {
        std::printf("\nline scramble on %d-byte lines: bytes/s as a fraction of memcpy's (%.0f MB/s)\n",
                    kLineLength, base->second / 1e6);
        for (const char* name : {"BM_ScrambleLine", "BM_UnscrambleLine", "BM_ScrambleRoundTrip"}) {
            const auto rate = reporter.Rates().find(name);
            if (rate == reporter.Rates().end()) continue;
            std::printf("%-22s %10.1f MB/s  ratio %.4f (memcpy %.0fx faster)\n", name, rate->second / 1e6,
                        rate->second / base->second, base->second / rate->second);
        }
    }
    return 0;
}
