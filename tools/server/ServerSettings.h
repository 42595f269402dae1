// The limits and time spans of the reference server. The defaults are those
// of the command line; tests shorten the waits.
#pragma once

#include <cstddef>
#include <string>

#include "protocol/WireLayout.h"

namespace nuvix {
namespace server {

// The longest client line, line feed included. It matches the receive
// buffer of the library: a longer line would reach a receiver cut, and its
// tail would be read as a line of its own.
constexpr size_t kMaxLineBytes = wire::kMaxLineLength;
// Names echoed in "xmg " replies and written to the log are cut to this.
constexpr size_t kMaxEchoedName = 240;
// Channels and subjects one client may hold at once.
constexpr size_t kMaxSubscriptionsPerClient = 10000;
// Login failures after which a connection is closed.
constexpr int kMaxLoginFailures = 3;
// Bytes taken from one client per read.
constexpr size_t kReadChunkBytes = 65536;
// A client whose read filled the chunk is read again in the same turn (its
// socket likely holds more), up to this many chunks: fewer loop turns and
// fewer, larger writes to the subscribers under a fast publisher, and still
// a bound (256 KiB per turn) so that a fast publisher cannot starve the
// others.
constexpr int kReadChunksPerTurn = 4;
// ... as long as less than this waits in all queues together.
constexpr size_t kMoreReadsQueuedBytes = size_t(16) << 20;

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 7474;                      // 0: any free port
    size_t maxQueueBytes = 8u << 20;      // output a client may have waiting
    // Output all clients together may have waiting: past it the client
    // with the longest queue is dropped as a slow reader.
    size_t maxMemoryBytes = size_t(512) << 20;
    // Bytes of the channel and subject keys one client may hold.
    size_t maxSubscriptionBytes = 1u << 20;
    // A closing client's queued lines (or, for a dropped one, the rest of a
    // line already begun) may take this long to go out.
    int closeFlushMs = 500;
    int drainTimeoutMs = 10000;           // output waiting longer drops the client
    int loginTimeoutMs = 10000;           // time to log in after connecting
    // Every login verdict, acceptance and refusal alike, is answered this
    // late, so that a guesser learns nothing sooner by closing early.
    int loginVerdictDelayMs = 400;
    // An address with this many failed logins within the window has its
    // logins refused for loginBlockMs (0: no limit per address).
    int loginFailuresPerAddress = 10;
    int loginFailureWindowMs = 60000;
    int loginBlockMs = 60000;
    int pingAfterMs = 30000;              // a silent client is pinged
    int deadAfterMs = 75000;              // a client silent this long is dropped
    int acceptPauseMs = 200;              // out of descriptors: accepting waits
    // Threads that share the writes at the end of a turn with the loop
    // (WriteHelpers); -1: as many as the machine's cores suggest.
    int writeThreads = -1;
};

}  // namespace server
}  // namespace nuvix
