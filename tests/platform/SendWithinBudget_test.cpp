// The send loop both socket backends share, against scripted sends and
// waits: a send that can go at once needs no wait, a blocked or partial one
// waits before the next piece, and the time budget, a closed channel and
// failures end it.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "platform/SendWithinBudget.h"

namespace {

struct Case {
    const char* what;
    int length;
    std::vector<int> sends;  // what each send returns, in turn
    std::vector<int> waits;  // what each wait returns, in turn
    int result;
    int sendCalls;
    int waitCalls;
    int sent;  // bytes reported as sent, also when the whole failed
};

TEST(SendWithinBudget, WaitsOnlyWhenTheSendCouldNotTakeEverything) {
    const Case cases[] = {
        {"all at once", 70, {70}, {}, 1, 1, 0, 70},
        {"blocked, then writable", 70, {0, 70}, {1}, 1, 2, 1, 70},
        {"partial, then the rest", 70, {30, 40}, {1}, 1, 2, 1, 70},
        {"waits time out until the budget is used", 70, {0}, {0, 0, 0, 0}, 0, 1, 3, 0},
        {"partial, then the waits time out", 70, {30}, {0, 0, 0, 0}, 0, 1, 3, 30},
        {"partial, then the send fails", 70, {30, 0, -1}, {1, 1}, 0, 3, 2, 30},
        {"one time-out, then writable", 70, {0, 70}, {0, 1}, 1, 2, 2, 70},
        {"send fails", 70, {-1}, {}, 0, 1, 0, 0},
        {"wait fails", 70, {0}, {-1}, 0, 1, 1, 0},
        {"nothing to send", 0, {}, {}, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::deque<int> sends(c.sends.begin(), c.sends.end());
        std::deque<int> waits(c.waits.begin(), c.waits.end());
        int sendCalls = 0;
        int waitCalls = 0;
        int sent = -1;
        const int result = nuvix::SendWithinBudget(
            c.length, 100, 300,
            [&](int) {
                ++waitCalls;
                const int ready = waits.empty() ? 0 : waits.front();
                if (!waits.empty()) waits.pop_front();
                return ready;
            },
            [] { return true; },
            [&](int) {
                ++sendCalls;
                const int n = sends.empty() ? -1 : sends.front();
                if (!sends.empty()) sends.pop_front();
                return n;
            },
            &sent);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(sendCalls, c.sendCalls);
        EXPECT_EQ(waitCalls, c.waitCalls);
    }
}

TEST(SendWithinBudget, AClosedChannelSendsNothing) {
    int sendCalls = 0;
    EXPECT_EQ(nuvix::SendWithinBudget(
                  70, 100, 300, [](int) { return 1; }, [] { return false; },
                  [&](int) {
                      ++sendCalls;
                      return 70;
                  }),
              0);
    EXPECT_EQ(sendCalls, 0);
}

}  // namespace
