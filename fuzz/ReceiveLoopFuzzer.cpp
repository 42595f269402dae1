// libFuzzer target for the receive core as the receive loop drives it, fed
// directly (no connection, no socket, no thread): received chunks land in a
// buffer of the library's receive size, and after each one the core cuts the
// buffer into lines (the over-long-line rule, the look-ahead unscramble of
// subject lines in batches) and routes every line (control lines, block
// reassembly, acknowledgement requests, delivery). Between chunks a fake
// clock moves on by 700 ms and the expiry pass runs; when the chunks run
// out, an unfinished last line is dropped, as the loop drops it.
//
// Input layout:
//   bytes 0-3  the scramble seed (lowest byte first);
//   the rest   chunks in the format of ReadChunks (fuzz/ChunkStream.h).
//
// The checks: the sink's (fuzz/CheckingSink.h); the buffer never holds more
// than its size; every line handed over lies in the filled part of the
// buffer, holds no line feed before its last byte and ends in one.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/CheckingSink.h"
#include "fuzz/ChunkStream.h"
#include "protocol/LineCutter.h"
#include "protocol/LineSink.h"
#include "protocol/ReceiveCore.h"
#include "protocol/TimeSource.h"
#include "protocol/WireLayout.h"

namespace {

using nuvix::fuzzing::Check;

constexpr int kCapacity = nuvix::wire::kMaxLineLength;

// Takes every answer the core writes and keeps none.
class DiscardingSink final : public nuvix::LineSink {
public:
    int SendRaw(const uint8_t* data, int start, int length) override {
        Check(data != nullptr && start >= 0 && length > 0);
        return 1;
    }
    int SendLine(uint8_t* buffer, int start, int length) override { return SendRaw(buffer, start, length); }
    int HoldMessageId() override { return 0x2020; }
    void ReleaseMessageId(int) override {}
    void PauseBetweenBlocks(int) override {}
};

class FakeClock final : public nuvix::TimeSource {
public:
    uint64_t Now() const override { return now; }
    uint64_t now = 1000000;
};

struct Hooks {
    const uint8_t* buffer;
    int fill;
    bool Stopped() const { return false; }
    bool LookAhead() const { return true; }
    void BeforeLine(int start, int length) const {
        Check(start >= 0 && length > 0 && start + length <= fill);
        Check(std::memchr(buffer + start, '\n', static_cast<size_t>(length - 1)) == nullptr);
        Check(buffer[start + length - 1] == '\n');
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t seed = static_cast<int32_t>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                              static_cast<uint32_t>(data[2]) << 16 |
                                              static_cast<uint32_t>(data[3]) << 24);
    const std::vector<std::string> chunks = nuvix::fuzzing::ReadChunks(data + 4, size - 4);

    nuvix::fuzzing::CheckingSink sink;
    DiscardingSink replies;
    FakeClock clock;
    const std::atomic<int32_t> scrambleSeed{seed};
    const std::atomic<int32_t> replyTimeout{5000};
    std::atomic<int32_t> authorized{0};
    nuvix::ReceiveCore core(nuvix::ReceiveCore::Host{&sink, replies, clock, scrambleSeed, replyTimeout, authorized});
    nuvix::LineCutter cutter(kCapacity);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCapacity]);

    int fill = 0;
    for (const std::string& chunk : chunks) {
        // A chunk larger than the room left comes in as many receives.
        for (size_t at = 0; at < chunk.size();) {
            const size_t n = std::min(chunk.size() - at, static_cast<size_t>(kCapacity - fill));
            std::memcpy(buffer.get() + fill, chunk.data() + at, n);
            at += n;
            fill += static_cast<int>(n);
            Hooks hooks{buffer.get(), fill};
            bool handed = false;
            fill = core.TakeLines(cutter, buffer.get(), fill, hooks, &handed);
            Check(fill >= 0 && fill < kCapacity);
        }
        clock.now += 700;
        core.ExpirePendingMessages();
    }
    clock.now += 10000;
    core.ExpirePendingMessages();
    return 0;
}
