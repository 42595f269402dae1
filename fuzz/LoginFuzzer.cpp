// libFuzzer target for the start of a connection as a hostile server would
// play it: a scripted byte stream goes, chunk by chunk, through Login (proxy
// reply, "yinit" greetings, the init line) and then through the receive loop
// until the stream ends, in-process: the connection reads the chunks through
// its stream seam instead of a socket, on this one thread. Each chunk is one
// receive of the client (a chunk larger than the room left in the receive
// buffer is handed over in as many receives as it takes), so the fuzzer
// chooses where receive boundaries cut the lines. What the client writes is
// thrown away. The password crypt is replaced by a cheap stand-in here
// (PasswordCryptFuzzer covers the real one), so that a run costs what the
// line handling costs.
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
// line feed before its last byte, and ends in one (an unfinished last line
// is dropped when the stream ends).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "connection/Nuvix2TCP.h"
#include "fuzz/CheckingSink.h"
#include "fuzz/ChunkStream.h"
#include "fuzz/CheapCrypt.h"

namespace {

using nuvix::fuzzing::Check;

void ObserveLine(void*, const uint8_t* line, int length) {
    Check(length > 0 && length <= nuvix::kReceiveCapacity);
    Check(std::memchr(line, '\n', static_cast<size_t>(length - 1)) == nullptr);
    Check(line[length - 1] == '\n');
}

// The clock stands still: the time limits of the login and the expiry of
// pending messages never depend on how fast a run goes.
uint64_t StillClock() { return 13000000000000ull; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool viaProxy = (data[0] & 1) != 0;
    nuvix::fuzzing::UseCheapCrypt();

    nuvix::fuzzing::CheckingSink sink;
    nuvix::fuzzing::ChunkStream stream(nuvix::fuzzing::ReadChunks(data + 1, size - 1));
    nuvix::Nuvix2TCP connection(&sink);
    connection.streamSeam = &stream;
    connection.SetKeepAliveTimeout(20);
    connection.clock = &StillClock;
    connection.lineObserver = &ObserveLine;

    const char* proxyHost = viaProxy ? "127.0.0.1" : nullptr;
    const int result =
        connection.Login("127.0.0.1", 7474, proxyHost, viaProxy ? 8080 : 0, "user", "client", "1.0", "secret");
    if (result > 0) connection.ReceiveLoop();
    return 0;
}
