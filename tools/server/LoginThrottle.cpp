/*
 * Keeps one entry per address with a failure count, the start of its window and the end of its
 * block. NoteFailure updates it and Blocked only reads it; both take the time from the caller.
 */
#include "tools/server/LoginThrottle.h"

namespace nuvix {
namespace server {

LoginThrottle::LoginThrottle(int maxFailures, int windowMs, int blockMs)
    : maxFailures_(maxFailures), window_(std::chrono::milliseconds(windowMs)), block_(std::chrono::milliseconds(blockMs)) {}

bool LoginThrottle::Blocked(const std::string& address, Clock::time_point now) const {
    auto found = entries_.find(address);
    return found != entries_.end() && now < found->second.blockedUntil;
}

bool LoginThrottle::NoteFailure(const std::string& address, Clock::time_point now) {
    if (maxFailures_ <= 0) return false;
    auto found = entries_.find(address);
    if (found == entries_.end()) {
        if (entries_.size() >= kMaxThrottledAddresses) ForgetExpired(now);
        // Still full after the expired entries went: the failure of a new address goes uncounted,
        // while known addresses are counted as before.
        if (entries_.size() >= kMaxThrottledAddresses) return false;
        found = entries_.emplace(address, Entry()).first;
        found->second.windowStart = now;
    }
    Entry& entry = found->second;
    if (now - entry.windowStart >= window_) {
        entry.failures = 0;
        entry.windowStart = now;
    }
    // With a limit of 3, failures 1 and 2 return here; the third starts the block and a fresh
    // count.
    if (++entry.failures < maxFailures_) return false;
    entry.failures = 0;
    entry.windowStart = now;
    entry.blockedUntil = now + block_;
    return true;
}

void LoginThrottle::ForgetExpired(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& entry = it->second;
        // Both must have passed, or a running block or count would be lost.
        const bool expired = now >= entry.blockedUntil && now - entry.windowStart >= window_;
        it = expired ? entries_.erase(it) : std::next(it);
    }
}

}  // namespace server
}  // namespace nuvix
