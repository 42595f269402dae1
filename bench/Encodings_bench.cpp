// Throughput of the escape encoding and the seven-bit packing on a 64 KiB
// buffer (random bytes, ASCII text, text with escaping two-byte letters), beside memcpy of the same buffer. After the runs a table gives each
// operation's bytes per second as a fraction of memcpy's on the same input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "protocol/PayloadEncodings.h"

namespace {

// MakeInput builds one of three 64 KiB inputs, chosen by the benchmark argument, and each timed
// function works on that input or on an encoding of it made before its loop. The reporter passed
// through the run collects the rates under the benchmark names. main then pairs an operation with
// the memcpy run that has the same argument, so a name, its kind suffix and the registrations have
// to stay in step.
constexpr int kSize = 64 * 1024;

// The values do double duty: they are the arguments the benchmarks are registered with, and as
// "/0", "/1" and "/2" they end the names that main looks up.
enum Kind : int64_t { kRandom = 0, kText = 1, kLetters = 2 };

// The generator starts from a fixed seed, so every benchmark called with the same kind gets the
// same bytes, and its ratio to memcpy compares equal work. A kind other than kRandom or kLetters
// falls through to the word text.
std::vector<uint8_t> MakeInput(int64_t kind) {
    std::mt19937 rng(20240611);
    std::vector<uint8_t> b(kSize);
    if (kind == kRandom) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& x : b) x = static_cast<uint8_t>(byte(rng));
        return b;
    }
    if (kind == kLetters) {
        // Text with a two-byte letter every eight bytes or so, a third of
        // them ending in a byte of the high special range, and a line feed
        // every ~80 bytes: the escaped form has a marker every few dozen.
        static const uint8_t twoByte[][2] = {{0xC4, 0x8D}, {0xC4, 0x8C}, {0xC4, 0x8E}, {0xC4, 0x9B}, {0xC5, 0x99},
                                             {0xC5, 0xA1}, {0xC5, 0xBE}, {0xC3, 0xA1}, {0xC3, 0xA9}};
        std::uniform_int_distribution<int> roll(0, 79);
        size_t column = 0;
        // column counts characters, not bytes, as a two-byte letter moves i twice but column once.
        for (size_t i = 0; i < b.size(); ++i, ++column) {
            const int r = roll(rng);
            // Past column 72 a roll below 16 ends the line, a chance of 16 in 80, so a break comes
            // about five characters later on average. This test stands before the letter test and
            // takes its rolls 0 to 9 there.
            if (column >= 72 && r < 16) {
                b[i] = '\n';
                column = 0;
            } else if (r < 10 && i + 1 < b.size()) {
                // Ten rolls share nine pairs, so rolls 0 and 9 both give the first one. The bound
                // in the condition keeps the second byte inside the buffer; on the last byte such
                // a roll yields a plain letter instead.
                b[i] = twoByte[r % 9][0];
                b[++i] = twoByte[r % 9][1];
            } else {
                b[i] = static_cast<uint8_t>('a' + r % 26);
            }
        }
        return b;
    }
    // Words, spaces and punctuation, with a line break now and then: what an
    // application typically publishes.
    static const char* const words[] = {"the", "message", "server", "pushes", "quotes", "to", "every",
                                        "subscribed", "channel,", "at", "12:30", "and", "again."};
    std::uniform_int_distribution<size_t> pick(0, sizeof words / sizeof words[0] - 1);
    size_t i = 0;
    size_t column = 0;
    while (i < b.size()) {
        const char* w = words[pick(rng)];
        for (const char* c = w; *c && i < b.size(); ++c) b[i++] = static_cast<uint8_t>(*c);
        column += std::strlen(w) + 1;
        // The separator is already counted in column, so a line runs from 61 to 71 bytes with its
        // break: "subscribed" after column 60 gives 60 + 11 = 71. The last word may be cut where
        // the buffer ends.
        if (i < b.size()) b[i++] = column > 60 ? '\n' : ' ';
        if (column > 60) column = 0;
    }
    return b;
}

const char* KindName(int64_t kind) { return kind == kRandom ? "random" : kind == kText ? "text" : "letters"; }

void BM_Memcpy(benchmark::State& state) {
    const auto in = MakeInput(state.range(0));
    std::vector<uint8_t> out(kSize);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kSize);
        // Without these two calls the compiler could drop a copy whose result nobody reads, and
        // the baseline of all ratios would be meaningless.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.SetLabel(KindName(state.range(0)));
}

void BM_EscapeEncode(benchmark::State& state) {
    const auto in = MakeInput(state.range(0));
    // Room for two output bytes per input byte and two more, 131074 in all.
    std::vector<uint8_t> out(2 * kSize + 2);
    for (auto _ : state) {
        // The encoder moves this position on through the pointer, so it has to go back to 0 for
        // each pass to write from the start of the buffer.
        int position = 0;
        const int consumed =
            nuvix::EscapeEncode(out.data(), &position, static_cast<int>(out.size()), in.data(), 0, kSize);
        benchmark::DoNotOptimize(consumed);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.SetLabel(KindName(state.range(0)));
}

void BM_EscapeDecode(benchmark::State& state) {
    const auto in = MakeInput(state.range(0));
    std::vector<uint8_t> encoded(2 * kSize + 2);
    int length = 0;
    // Encoding happens once, ahead of the timed loop. length starts at 0 as the write position and
    // ends as the size of the encoded form, which the decoder then takes as its input length.
    nuvix::EscapeEncode(encoded.data(), &length, static_cast<int>(encoded.size()), in.data(), 0, kSize);
    std::vector<uint8_t> out(static_cast<size_t>(length));
    for (auto _ : state) {
        const int written = nuvix::EscapeDecode(out.data(), 0, encoded.data(), 0, length);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    // Counted in decoded bytes, so that encoder and decoder compare directly.
    state.SetBytesProcessed(state.iterations() * kSize);
    state.SetLabel(KindName(state.range(0)));
}

void BM_PackSevenBit(benchmark::State& state) {
    const auto in = MakeInput(state.range(0));
    // At seven bits per output byte the 524288 input bits need 74899 bytes; this formula gives
    // 65536 + 9362 + 2 = 74900.
    std::vector<uint8_t> out(kSize + kSize / 7 + 2);
    for (auto _ : state) {
        const int end = nuvix::PackSevenBit(out.data(), 0, in.data(), 0, kSize);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.SetLabel(KindName(state.range(0)));
}

void BM_UnpackSevenBit(benchmark::State& state) {
    const auto in = MakeInput(state.range(0));
    std::vector<uint8_t> packed(kSize + kSize / 7 + 2);
    // As the packing starts at offset 0, the end position it returns is also the packed length.
    const int length = nuvix::PackSevenBit(packed.data(), 0, in.data(), 0, kSize);
    std::vector<uint8_t> out(static_cast<size_t>(length));
    for (auto _ : state) {
        const int written = nuvix::UnpackSevenBit(out.data(), 0, packed.data(), 0, length);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.SetLabel(KindName(state.range(0)));
}

BENCHMARK(BM_Memcpy)->Arg(kRandom)->Arg(kText)->Arg(kLetters);
BENCHMARK(BM_EscapeEncode)->Arg(kRandom)->Arg(kText)->Arg(kLetters);
BENCHMARK(BM_EscapeDecode)->Arg(kRandom)->Arg(kText)->Arg(kLetters);
BENCHMARK(BM_PackSevenBit)->Arg(kRandom)->Arg(kText)->Arg(kLetters);
BENCHMARK(BM_UnpackSevenBit)->Arg(kRandom)->Arg(kText)->Arg(kLetters);

}  // namespace

int main(int argc, char** argv) {
    nuvix::bench::RatioReporter reporter;
    if (!reporter.RunBenchmarks(argc, argv)) return 1;

    std::printf("\n%-22s %-7s %12s %9s\n", "operation", "input", "MiB/s", "/memcpy");
    // memcpy is left out of this list because it is the divisor in the last column.
    for (const char* op : {"BM_EscapeEncode", "BM_EscapeDecode", "BM_PackSevenBit", "BM_UnpackSevenBit"}) {
        for (int64_t kind : {kRandom, kText, kLetters}) {
            const std::string suffix = "/" + std::to_string(kind);
            const auto self = reporter.Rates().find(op + suffix);
            const auto base = reporter.Rates().find("BM_Memcpy" + suffix);
            // A benchmark filter on the command line can leave an operation out, and its row is
            // then skipped. If just the memcpy run is absent, the row still shows the rate, with
            // "-" for the ratio.
            if (self == reporter.Rates().end()) continue;
            const double mib = self->second / (1024.0 * 1024.0);
            if (base == reporter.Rates().end() || base->second <= 0) {
                std::printf("%-22s %-7s %12.1f %9s\n", op, KindName(kind), mib, "-");
            } else {
                std::printf("%-22s %-7s %12.1f %9.3f\n", op, KindName(kind), mib, self->second / base->second);
            }
        }
    }
    return 0;
}
