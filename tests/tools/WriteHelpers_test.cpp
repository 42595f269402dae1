// The write helpers do each item of a job exactly once, on whichever thread
// claims it, and Run returns only when every item is done: whether the
// helpers spin between jobs or sleep, whatever the size of the job, and job
// after job without a pause (a helper late to one job must not take an
// item of the next twice or skip one).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/server/WriteHelpers.h"

namespace nuvix {
namespace {

using server::WriteHelpers;

// Counts how often each item was done, and on how many threads.
struct CountingJob : WriteHelpers::Job {
    explicit CountingJob(size_t items) : done(items) {}
    void Do(size_t item) override {
        done[item].fetch_add(1, std::memory_order_relaxed);
        if (std::this_thread::get_id() != caller) onHelpers.fetch_add(1, std::memory_order_relaxed);
    }
    std::vector<std::atomic<int>> done;
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<size_t> onHelpers{0};
};

TEST(WriteHelpers, EveryItemOfEveryJobIsDoneOnceBeforeRunReturns) {
    struct Case {
        int threads;
        int spinMicros;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {3, 0}, {1, 100000}, {3, 100000}};
    const size_t sizes[] = {0, 1, 2, 3, 7, 64, 1000};
    for (const Case& c : cases) {
        WriteHelpers helpers(c.threads, c.spinMicros);
        ASSERT_EQ(helpers.Threads(), c.threads);
        for (int round = 0; round < 300; ++round) {
            const size_t items = sizes[round % (sizeof sizes / sizeof sizes[0])];
            CountingJob job(items);
            helpers.Run(job, items);
            for (size_t i = 0; i < items; ++i) {
                ASSERT_EQ(job.done[i].load(), 1)
                    << "threads " << c.threads << " spin " << c.spinMicros << " round " << round << " item " << i;
            }
            if (c.threads == 0) {
                ASSERT_EQ(job.onHelpers.load(), 0u);
            }
        }
    }
}

// A helper that is asleep when a job comes does not hold it up: the caller
// does what nobody else has taken, and the helper, woken, finds the job
// done and claims nothing of it.
TEST(WriteHelpers, ASleepingHelperNeitherHoldsUpNorRepeatsAJob) {
    WriteHelpers helpers(2, 0);
    for (int round = 0; round < 200; ++round) {
        CountingJob job(5);
        helpers.Run(job, 5);
        for (size_t i = 0; i < 5; ++i) ASSERT_EQ(job.done[i].load(), 1) << round;
        if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The items run side by side: each of these waits until the other has
// begun, which only two threads at once can do.
TEST(WriteHelpers, HelpersTakeItemsAtTheSameTimeAsTheCaller) {
    for (const int spinMicros : {0, 100000}) {
        WriteHelpers helpers(1, spinMicros);
        struct Meeting : WriteHelpers::Job {
            void Do(size_t) override {
                started.fetch_add(1);
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (started.load() < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
                if (started.load() == 2) met.fetch_add(1);
            }
            std::atomic<int> started{0};
            std::atomic<int> met{0};
        } job;
        helpers.Run(job, 2);
        // Had the caller done both, the first would have waited out the limit
        // alone.
        EXPECT_EQ(job.met.load(), 2) << "spin " << spinMicros;
    }
}

TEST(WriteHelpers, NoHelpersOnTwoCoresOrFewer) {
    const std::pair<unsigned, int> cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}, {6, 3}, {64, 3}};
    for (const auto& c : cases) EXPECT_EQ(WriteHelpers::DefaultThreads(c.first), c.second) << c.first << " cores";
    EXPECT_GE(WriteHelpers::UsableCores(), 1u);
}

}  // namespace
}  // namespace nuvix
