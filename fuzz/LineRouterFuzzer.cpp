// libFuzzer target for the receive side of a connection: arbitrary bytes are
// cut into lines at line feeds, as the receive loop cuts them, and each line
// is handed to HandleLine (control-line dispatch, subject and channel block
// reassembly, acknowledgement replies, single-line delivery). The connection
// never opened its channel, so every reply it tries to send is refused and
// the receive path runs on its own, deterministically.
//
// Input layout:
//   byte 0     bit 0: scramble lines beginning with "%" before handing them
//                     over, as the server sends them, so that the parsers
//                     see the fuzzer's bytes after unscrambling;
//              bit 1: scramble lines beginning with "x" likewise;
//              bits 2-3: index at which each line starts in its buffer;
//   bytes 1-4  the scramble seed (lowest byte first);
//   the rest   the received byte stream; bytes after the last line feed
//              are handed over as one final line, as when the peer closes.
//
// Every line is copied into a heap buffer that ends exactly where the line
// ends, so that AddressSanitizer catches a read past a line's length. The
// sink checks what a listener may rely on: every delivered buffer has a zero
// byte after its data, lengths are positive, texts are terminated.
// Between lines a fake clock moves on by 700 ms and the expiry pass runs,
// so pending messages also leave the store by expiry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "protocol/LineScramble.h"
#include "connection/Nuvix2TCP.h"
#include "fuzz/CheckingSink.h"

namespace {

using nuvix::fuzzing::CheckingSink;
using nuvix::fuzzing::Check;

uint64_t fakeNow = 0;
uint64_t FakeClock() { return fakeNow; }

constexpr int kMaxLine = nuvix::kReceiveCapacity;  // the receive buffer drops longer lines

void HandOver(nuvix::Nuvix2TCP& connection, const uint8_t* bytes, size_t n, uint8_t flags) {
    if (n == 0 || n > static_cast<size_t>(kMaxLine)) return;
    const int start = (flags >> 2) & 3;
    const size_t total = static_cast<size_t>(start) + n;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[total]);
    std::memset(buffer.get(), 0xEE, static_cast<size_t>(start));
    std::memcpy(buffer.get() + start, bytes, n);
    const int length = static_cast<int>(n);
    const bool scramble = (bytes[0] == '%' && (flags & 1) != 0) || (bytes[0] == 'x' && (flags & 2) != 0);
    if (scramble) nuvix::ScrambleLine(buffer.get(), start, length, connection.scrambleSeed.load());
    connection.HandleLine(buffer.get(), start, length);
    // Nothing before the line's start may have been touched.
    for (int i = 0; i < start; ++i) Check(buffer[static_cast<size_t>(i)] == 0xEE);
    fakeNow += 700;
    connection.ExpirePendingMessages();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > (1u << 20)) return 0;
    const uint8_t flags = data[0];
    const int32_t seed = static_cast<int32_t>(static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                                              static_cast<uint32_t>(data[3]) << 16 |
                                              static_cast<uint32_t>(data[4]) << 24);
    CheckingSink sink;
    nuvix::Nuvix2TCP connection(&sink);
    connection.scrambleSeed = seed;
    fakeNow = 1000000;
    connection.clock = &FakeClock;

    const uint8_t* stream = data + 5;
    const size_t n = size - 5;
    size_t lineStart = 0;
    for (size_t i = 0; i < n; ++i) {
        if (stream[i] != '\n') continue;
        HandOver(connection, stream + lineStart, i + 1 - lineStart, flags);
        lineStart = i + 1;
    }
    HandOver(connection, stream + lineStart, n - lineStart, flags);
    // Let whatever is still pending expire.
    fakeNow += 10000;
    connection.ExpirePendingMessages();
    return 0;
}
