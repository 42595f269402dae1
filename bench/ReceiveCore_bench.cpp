// The receive core alone, without a socket: the byte streams of
// PublicReceive_bench (64- and 1000-byte channel lines, scrambled 64-byte
// subject lines, 100 kB channel messages in blocks of plain and of
// escape-heavy text) copied into a buffer of the receive loop's size as
// receives would fill it, cut and handed to the core, which routes,
// unscrambles, decodes and delivers to a counting sink.
// It measures the library's own work per message on one thread, so it
// moves far less with the machine's load than the loopback runs do.
//
// Baseline: the same copies into the same buffer and a memchr per line (the
// raw reader's work without its recv). The table gives nanoseconds per
// message of both, from the fastest of the repetitions (--benchmark_repetitions,
// 9 by default here), and the core's time as a multiple of the baseline's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "api/NuvixEventListener.h"
#include "bench/WireLines.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/LineScramble.h"
#include "protocol/LineScrambleVectors.h"

namespace {

constexpr size_t kBatchBytes = 1 << 20;
constexpr char kToken[] = "5a3c19e7";

enum Case : int64_t { kChannel64 = 0, kChannel1000 = 1, kSubject64 = 2, kBlocks100k = 3, kEscapedBlocks100k = 4 };
const char* const kCaseNames[] = {"64-byte channel lines", "1000-byte channel lines", "64-byte subject lines",
                                  "100 kB messages in blocks", "100 kB blocks, escape-heavy"};

std::string Text(std::mt19937& rng, size_t size) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789.,;:-\"{}";
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string s(size, ' ');
    for (char& c : s) c = kAlphabet[pick(rng)];
    return s;
}

uint16_t MessageId(int counter) { return static_cast<uint16_t>((counter & 0xDFDF) | 0x2020); }

std::string ChannelBlocks(const std::string& data, uint16_t id) {
    std::string lines;
    uint8_t sequence = 31;
    for (size_t at = 0; at < data.size(); at += 1012) {
        std::string line = "ABCD\x01";
        line += static_cast<char>(sequence);
        line += static_cast<char>(id >> 8);
        line += static_cast<char>(id & 0xFF);
        if (at == 0) line += "quotes\x01" + std::to_string(data.size()) + "\x01";
        line += nuvix::bench::Escaped(data, at, std::min<size_t>(1012, data.size() - at));
        lines += line + "\r\n";
        sequence = sequence == 255 ? 32 : static_cast<uint8_t>(sequence + 1);
    }
    return lines;
}

struct Batch {
    std::string bytes;
    int64_t messages = 0;
    int64_t dataBytes = 0;
};

const Batch& BatchOf(int64_t kind) {
    static std::map<int64_t, Batch> batches;
    auto found = batches.find(kind);
    if (found != batches.end()) return found->second;
    std::mt19937 rng(20240611);
    const int32_t seed = nuvix::ComputeScrambleSeed(kToken);
    Batch batch;
    int counter = 0;
    while (batch.bytes.size() < kBatchBytes) {
        const bool blocks = kind == kBlocks100k || kind == kEscapedBlocks100k;
        const size_t size = kind == kChannel1000 ? 1000 : blocks ? 100000 : 64;
        const std::string data = kind == kEscapedBlocks100k ? nuvix::bench::LetterText(rng, size) : Text(rng, size);
        if (blocks) {
            batch.bytes += ChannelBlocks(data, MessageId(counter++));
        } else if (kind == kSubject64) {
            batch.bytes += nuvix::bench::SubjectLine(data, MessageId(counter++), seed);
        } else {
            batch.bytes += "ABCD" + data + "\r\n";
        }
        ++batch.messages;
        batch.dataBytes += static_cast<int64_t>(size);
    }
    return batches.emplace(kind, batch).first->second;
}

class CountingSink final : public nuvix::NuvixEventListener {
public:
    void OnStatus(int, const char*) override { ++statuses; }
    void OnChannelMessage(const char*, int, const char*, const unsigned char* data, int length) override {
        Count(data, length);
    }
    void OnSubjectMessage(const char*, const char*, const unsigned char* data, int length, int, int) override {
        Count(data, length);
    }
    int64_t messages = 0;
    int64_t bytes = 0;
    int64_t statuses = 0;
    int64_t malformed = 0;

private:
    void Count(const unsigned char* data, int length) {
        if (data[length] != 0) ++malformed;
        bytes += length;
        ++messages;
    }
};

struct LoopHooks {
    bool Stopped() const { return false; }
    bool LookAhead() const { return true; }
    void BeforeLine(int, int) {}
};

// Offers the batch to `take` in receives that fill the buffer, as a steady
// stream fills the receive loop's; take(buffer, fill) returns the new fill.
template <typename Take>
void Stream(const Batch& batch, uint8_t* buffer, Take take) {
    int fill = 0;
    size_t at = 0;
    while (at < batch.bytes.size()) {
        const size_t n = std::min(static_cast<size_t>(nuvix::kReceiveBufferBytes - fill), batch.bytes.size() - at);
        std::memcpy(buffer + fill, batch.bytes.data() + at, n);
        at += n;
        fill = take(buffer, fill + static_cast<int>(n));
    }
}

void Finish(benchmark::State& state, const Batch& batch) {
    state.SetItemsProcessed(state.iterations() * batch.messages);
    state.SetLabel(kCaseNames[state.range(0)]);
}

void BM_CopyAndFindLines(benchmark::State& state) {
    const Batch& batch = BatchOf(state.range(0));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[nuvix::kReceiveBufferBytes]);
    int64_t lines = 0;
    for (auto _ : state) {
        Stream(batch, buffer.get(), [&](uint8_t* bytes, int fill) {
            int start = 0;
            while (const void* lf = std::memchr(bytes + start, '\n', static_cast<size_t>(fill - start))) {
                start = static_cast<int>(static_cast<const uint8_t*>(lf) - bytes) + 1;
                ++lines;
            }
            std::memmove(bytes, bytes + start, static_cast<size_t>(fill - start));
            return fill - start;
        });
    }
    benchmark::DoNotOptimize(lines);
    Finish(state, batch);
}

void BM_ReceiveCore(benchmark::State& state) {
    const Batch& batch = BatchOf(state.range(0));
    CountingSink sink;
    nuvix::Nuvix2TCP connection(&sink);
    connection.scrambleSeed = nuvix::ComputeScrambleSeed(kToken);
    connection.authorized = 1;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[nuvix::kReceiveBufferBytes]);
    LoopHooks hooks;
    int64_t batches = 0;
    for (auto _ : state) {
        Stream(batch, buffer.get(), [&](uint8_t* bytes, int fill) {
            bool handed = false;
            return connection.core.TakeLines(connection.lineCutter, bytes, fill, hooks, &handed);
        });
        ++batches;
    }
    if (sink.malformed != 0) state.SkipWithError("a delivered buffer lacked its zero byte");
    if (sink.statuses != 0) state.SkipWithError("unexpected status reports");
    if (sink.messages != batches * batch.messages || sink.bytes != batches * batch.dataBytes) {
        state.SkipWithError("delivered count is off");
    }
    Finish(state, batch);
}

double Fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Keeps the time per iteration of every repetition, by run name.
class FastestReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                times[run.run_name.function_name + "/" + run.run_name.args].push_back(run.GetAdjustedCPUTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;  // "BM_ReceiveCore/0": nanoseconds per batch
};

// --scramble-vectors=N (0 none, 1 sixteen bytes, 2 thirty-two bytes) runs
// the core on narrower vectors than the processor has, to compare them.
void TakeScrambleVectorsFlag(int& argc, char** argv) {
    constexpr char kFlag[] = "--scramble-vectors=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
            const auto want = static_cast<nuvix::ScrambleVectors>(std::atoi(argv[i] + sizeof kFlag - 1));
            const auto used = nuvix::UseScrambleVectors(want);
            std::printf("scramble vectors: %d (asked %d)\n", static_cast<int>(used), static_cast<int>(want));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
    TakeScrambleVectorsFlag(argc, argv);
    for (int64_t kind : {kChannel64, kChannel1000, kSubject64, kBlocks100k, kEscapedBlocks100k}) {
        benchmark::RegisterBenchmark("BM_CopyAndFindLines", BM_CopyAndFindLines)->Arg(kind)->Repetitions(9);
        benchmark::RegisterBenchmark("BM_ReceiveCore", BM_ReceiveCore)->Arg(kind)->Repetitions(9);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nreceive core alone, CPU ns per message (fastest repetition)\n");
    std::printf("%-28s %12s %12s %10s\n", "case", "baseline", "core", "core/base");
    for (int64_t kind : {kChannel64, kChannel1000, kSubject64, kBlocks100k, kEscapedBlocks100k}) {
        const std::string suffix = "/" + std::to_string(kind);
        const double base = Fastest(reporter.times["BM_CopyAndFindLines" + suffix]);
        const double core = Fastest(reporter.times["BM_ReceiveCore" + suffix]);
        if (base <= 0 || core <= 0) continue;
        const double messages = static_cast<double>(BatchOf(kind).messages);
        std::printf("%-28s %12.2f %12.2f %10.2f\n", kCaseNames[kind], base / messages, core / messages, core / base);
    }
    return 0;
}
