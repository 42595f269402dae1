/*
 * Turns the server's running totals into one sample per second and keeps the latest ones in a
 * ring. Observe may be called more often than that: it returns early until a sample is due, then
 * stores the growth since the previous sample. Samples unrolls the ring into time order for the
 * reader.
 */
#include "tools/server/monitor/RateHistory.h"

namespace nuvix {
namespace server {

void RateHistory::Observe(Clock::time_point now, const ServerCounters& counters, size_t clients) {
    const uint64_t drops = counters.Drops();
    // The first call just records a baseline; otherwise the first sample would hold everything
    // counted since the server started.
    if (!started_) {
        started_ = true;
        nextSample_ = now + std::chrono::seconds(1);
        lastIn_ = counters.messagesIn;
        lastOut_ = counters.messagesOut;
        lastDrops_ = drops;
        return;
    }
    if (now < nextSample_) return;
    // Stepping from the planned time keeps the rhythm: a sample due at 10.0 and taken at 10.2 sets
    // the next to 11.0. After a stall until 13.4 the plan would lie in the past, so it restarts at
    // 14.4 and one sample covers the whole gap.
    nextSample_ += std::chrono::seconds(1);
    if (nextSample_ <= now) nextSample_ = now + std::chrono::seconds(1);
    // The first three values are differences, while clients is the number at this moment.
    const RateSample sample{counters.messagesIn - lastIn_, counters.messagesOut - lastOut_, drops - lastDrops_,
                            clients};
    lastIn_ = counters.messagesIn;
    lastOut_ = counters.messagesOut;
    lastDrops_ = drops;
    // next_ stays 0 while the ring grows. Once it is full, next_ marks the oldest sample, which is
    // the one to overwrite.
    if (ring_.size() < kRateHistorySeconds) {
        ring_.push_back(sample);
    } else {
        ring_[next_] = sample;
        next_ = (next_ + 1) % kRateHistorySeconds;
    }
}

std::vector<RateSample> RateHistory::Samples() const {
    std::vector<RateSample> ordered;
    ordered.reserve(ring_.size());
    // Starts at the oldest sample: with three entries and next_ at 1 the order is 1, 2, 0. An
    // empty ring never enters the loop, so the modulo by zero is not reached.
    for (size_t i = 0; i < ring_.size(); ++i) ordered.push_back(ring_[(next_ + i) % ring_.size()]);
    return ordered;
}

}  // namespace server
}  // namespace nuvix
