// libFuzzer target for the start of a connection as a hostile server would
// play it: a scripted byte stream goes, chunk by chunk, over a loopback
// socket through Login (proxy reply, "yinit" greetings, the init line) and
// then through the receive loop until the server closes. Each chunk is one
// receive of the client (PacedPeer waits until the previous chunk has been
// read), so the fuzzer chooses where receive boundaries cut the lines.
//
// Input layout:
//   byte 0     bit 0: log in through a proxy (the stream then begins with
//                     the proxy's reply to the CONNECT request);
//   the rest   chunks, each a 16-bit header (lowest byte first) and its bytes:
//              header bit 15 clear: that many literal bytes follow;
//              header bit 15 set:   one byte follows, repeated
//                                   (header & 0x7FFF) times, so over-long
//                                   lines cost a few input bytes.
//
// The checks: the sink's (fuzz/CheckingSink.h), and every line the receive
// loop hands to the line handler lies inside the receive buffer, holds no
// line feed before its last byte, and ends in one, except a last line the
// loop hands over when the connection ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "connection/Nuvix2TCP.h"
#include "fuzz/CheckingSink.h"
#include "fuzz/PacedPeer.h"

namespace {

using nuvix::fuzzing::Check;

constexpr size_t kMaxChunks = 64;
constexpr size_t kMaxStreamBytes = 128 * 1024;

std::vector<std::string> ReadChunks(const uint8_t* data, size_t size) {
    std::vector<std::string> chunks;
    size_t total = 0;
    size_t at = 0;
    while (at + 2 <= size && chunks.size() < kMaxChunks && total < kMaxStreamBytes) {
        const unsigned header = data[at] | static_cast<unsigned>(data[at + 1]) << 8;
        at += 2;
        std::string chunk;
        if ((header & 0x8000u) != 0) {
            if (at >= size) break;
            chunk.assign(header & 0x7FFFu, static_cast<char>(data[at++]));
        } else {
            const size_t n = std::min<size_t>(header, size - at);
            chunk.assign(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
        chunk.resize(std::min(chunk.size(), kMaxStreamBytes - total));
        if (chunk.empty()) continue;
        total += chunk.size();
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

struct LineChecks {
    bool endSeen = false;  // a line without a line feed was handed over
};

void ObserveLine(void* context, const uint8_t* line, int length) {
    LineChecks& checks = *static_cast<LineChecks*>(context);
    Check(!checks.endSeen);
    Check(length > 0 && length <= nuvix::kReceiveCapacity);
    Check(std::memchr(line, '\n', static_cast<size_t>(length - 1)) == nullptr);
    if (line[length - 1] != '\n') checks.endSeen = true;
}

// The clock stands still: the time limits of the login and the expiry of
// pending messages never depend on how fast a run goes.
uint64_t StillClock() { return 13000000000000ull; }

nuvix::fuzzing::PacedPeer& Peer() {
    static nuvix::fuzzing::PacedPeer peer;
    return peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool viaProxy = (data[0] & 1) != 0;
    nuvix::fuzzing::PacedPeer& peer = Peer();

    nuvix::fuzzing::CheckingSink sink;
    nuvix::Nuvix2TCP connection(&sink);
    // Waits only end a run that stalled; a paced run never waits them out.
    connection.replyTimeout = 1000;
    connection.receiveWaitMs = 200;
    connection.SetKeepAliveTimeout(20);
    connection.clock = &StillClock;
    LineChecks checks;
    connection.lineObserver = &ObserveLine;
    connection.lineObserverContext = &checks;

    peer.Start(ReadChunks(data + 1, size - 1), nuvix::fuzzing::LowestFreeDescriptor());
    const char* proxyHost = viaProxy ? "127.0.0.1" : nullptr;
    const int result = connection.Login("127.0.0.1", peer.Port(), proxyHost, viaProxy ? peer.Port() : 0, "user",
                                        "client", "1.0", "secret");
    if (result > 0) connection.ReceiveLoop();
    peer.Finish();
    return 0;
}
