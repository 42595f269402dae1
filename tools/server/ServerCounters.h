// What the reference server has done since it started, for the monitor.
// Plain numbers: only the loop's thread writes them, and the monitor reads
// them on that thread too, so an increment costs one add and no fence.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvix {
namespace server {

// Why a client was closed. The first three are the client's own doing; the
// others are the server's verdicts and count as drops.
enum class CloseCause {
    kClientClosed,   // the peer closed its end
    kQuit,           // "xquit"
    kShutdown,       // the server is stopping
    kReadFailed,
    kWriteFailed,
    kLongLine,       // a line longer than a receiver can take
    kLoginTimeout,
    kLoginFailures,
    kSlowQueue,      // output over its bound
    kSlowDrain,      // output not drained in time
    kMemoryLimit,    // the longest queue when all together pass their bound
    kSilent,         // no bytes for too long
    kOther,
};
constexpr size_t kCloseCauseCount = static_cast<size_t>(CloseCause::kOther) + 1;

// The label of a cause in the monitor's outputs.
const char* CloseCauseName(CloseCause cause);
// True for the server's verdicts (a drop), false for the client's own end
// and for the server's shutdown.
bool IsDrop(CloseCause cause);

struct ServerCounters {
    uint64_t connections = 0;     // accepted
    uint64_t loginsAccepted = 0;
    uint64_t loginsRefused = 0;
    uint64_t messagesIn = 0;      // data lines published by clients
    uint64_t bytesIn = 0;         // every byte read from clients
    uint64_t messagesOut = 0;     // data lines queued to subscribers
    uint64_t bytesOut = 0;        // every byte written to clients
    uint64_t slowConsumers = 0;   // drops for output that did not drain
    uint64_t closes[kCloseCauseCount] = {};

    void Close(CloseCause cause) {
        ++closes[static_cast<size_t>(cause)];
        if (cause == CloseCause::kSlowQueue || cause == CloseCause::kSlowDrain || cause == CloseCause::kMemoryLimit) {
            ++slowConsumers;
        }
    }
    uint64_t Drops() const {
        uint64_t total = 0;
        for (size_t i = 0; i < kCloseCauseCount; ++i) {
            if (IsDrop(static_cast<CloseCause>(i))) total += closes[i];
        }
        return total;
    }
};

}  // namespace server
}  // namespace nuvix
