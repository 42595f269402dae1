// The last minutes of the server's rates, one sample a second, for the
// monitor page's chart: messages in and out and drops in each second, and
// the clients connected at its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/server/ServerCounters.h"

namespace nuvix {
namespace server {

constexpr size_t kRateHistorySeconds = 300;

struct RateSample {
    uint64_t messagesIn = 0;
    uint64_t messagesOut = 0;
    uint64_t drops = 0;
    uint64_t clients = 0;
};

class RateHistory {
public:
    using Clock = std::chrono::steady_clock;

    // Called often (every pass of the loop's timers); takes a sample when a
    // second has passed since the last one. A longer gap (a stalled loop)
    // counts as one second, so no rate is made up for the missed ones.
    void Observe(Clock::time_point now, const ServerCounters& counters, size_t clients);
    // The samples, oldest first, at most kRateHistorySeconds.
    std::vector<RateSample> Samples() const;

private:
    bool started_ = false;
    Clock::time_point nextSample_;
    uint64_t lastIn_ = 0, lastOut_ = 0, lastDrops_ = 0;
    std::vector<RateSample> ring_;
    size_t next_ = 0;  // where the next sample goes once the ring is full
};

}  // namespace server
}  // namespace nuvix
