// Failed logins counted per source address, so that guessing passwords
// over many connections is as slow as on one: an address that fails too
// often within a window has its logins refused, unchecked, for a while.
// The table is bounded; addresses whose window and block have passed are
// forgotten when room is needed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace nuvix {
namespace server {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // maxFailures within windowMs start a block of blockMs (0 failures: no limit).
    LoginThrottle(int maxFailures, int windowMs, int blockMs);

    bool Blocked(const std::string& address, Clock::time_point now) const;
    // Counts one failed login; true when this failure starts a block.
    bool NoteFailure(const std::string& address, Clock::time_point now);

    int MaxFailures() const { return maxFailures_; }
    size_t TrackedForTesting() const { return entries_.size(); }

private:
    struct Entry {
        int failures = 0;
        Clock::time_point windowStart;
        Clock::time_point blockedUntil;
    };
    void ForgetExpired(Clock::time_point now);

    const int maxFailures_;
    const Clock::duration window_;
    const Clock::duration block_;
    std::unordered_map<std::string, Entry> entries_;
};

// Addresses the table holds at most; past it a new address is not counted
// until old entries expire (an attacker with this many addresses gains
// little from the limit anyway).
constexpr size_t kMaxThrottledAddresses = 65536;

}  // namespace server
}  // namespace nuvix
