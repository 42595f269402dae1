// Failed logins per address over time, with the clock given by the test:
// failures within the window start a block, spread-out ones do not, a
// block ends, and a full table stops counting new addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tools/server/LoginThrottle.h"

namespace nuvix {
namespace {

using server::LoginThrottle;
using std::chrono::milliseconds;

TEST(LoginThrottle, FailuresWithinTheWindowBlockTheAddressForAWhile) {
    const auto t0 = LoginThrottle::Clock::now();
    const struct {
        const char* scenario;
        int gapMs;        // between failures
        bool blocked;     // after the third
    } cases[] = {
        {"three in quick succession", 10, true},
        {"three just within the window", 499, true},
        {"spread over more than the window", 600, false},
    };
    for (const auto& c : cases) {
        LoginThrottle throttle(3, 1000, 5000);
        bool started = false;
        for (int i = 0; i < 3; ++i) started = throttle.NoteFailure("10.0.0.1", t0 + milliseconds(i * c.gapMs));
        const auto after = t0 + milliseconds(2 * c.gapMs + 1);
        EXPECT_EQ(started, c.blocked) << c.scenario;
        EXPECT_EQ(throttle.Blocked("10.0.0.1", after), c.blocked) << c.scenario;
        EXPECT_FALSE(throttle.Blocked("10.0.0.2", after)) << c.scenario;  // other addresses are not touched
        EXPECT_FALSE(throttle.Blocked("10.0.0.1", after + milliseconds(5000))) << c.scenario;  // the block ends
    }
}

TEST(LoginThrottle, NoLimitWithZeroFailures) {
    LoginThrottle throttle(0, 1000, 5000);
    const auto now = LoginThrottle::Clock::now();
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(throttle.NoteFailure("10.0.0.1", now));
    EXPECT_FALSE(throttle.Blocked("10.0.0.1", now));
}

TEST(LoginThrottle, TheTableIsBoundedAndForgetsExpiredAddresses) {
    LoginThrottle throttle(2, 1000, 1000);
    const auto t0 = LoginThrottle::Clock::now();
    for (size_t i = 0; i < server::kMaxThrottledAddresses; ++i) throttle.NoteFailure(std::to_string(i), t0);
    EXPECT_EQ(throttle.TrackedForTesting(), server::kMaxThrottledAddresses);
    // Full, and nothing has expired: a new address is not counted.
    throttle.NoteFailure("new", t0);
    EXPECT_FALSE(throttle.NoteFailure("new", t0));
    EXPECT_EQ(throttle.TrackedForTesting(), server::kMaxThrottledAddresses);
    // Once the old windows have passed, room is made for it.
    const auto later = t0 + milliseconds(2000);
    throttle.NoteFailure("new", later);
    EXPECT_TRUE(throttle.NoteFailure("new", later));
    EXPECT_LT(throttle.TrackedForTesting(), 10u);
}

}  // namespace
}  // namespace nuvix
