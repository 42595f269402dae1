#include "tools/server/WriteHelpers.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace nuvix {
namespace server {

namespace {
constexpr unsigned kSpinsBeforeYield = 4096;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

WriteHelpers::WriteHelpers(int threads, int spinMicros) : spinMicros_(std::max(0, spinMicros)) {
    for (int i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { HelperMain(); });
        } catch (const std::system_error&) {
            break;  // out of threads: the loop writes with those it has
        }
    }
}

WriteHelpers::~WriteHelpers() {
    {
        std::lock_guard<std::mutex> hold(sleepLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

unsigned WriteHelpers::UsableCores() {
#if defined(__linux__)
    // The cores this process may run on (taskset, a container's share),
    // not all the machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

int WriteHelpers::DefaultThreads(unsigned cores) {
    if (cores <= 2) return 0;
    return static_cast<int>(std::min(3u, cores / 2));
}

void WriteHelpers::Run(Job& job, size_t count) {
    if (count > kMaxItems) {
        // More than the state word counts: far beyond any turn's clients.
        for (size_t item = 0; item < count; ++item) job.Do(item);
        return;
    }
    finished_.store(0);
    job_.store(&job);
    state_.store(Word(++generation_, count, 0));
    if (sleepers_.load() > 0) {
        // Taking the lock orders this against a helper that is between its
        // last look at the state and its wait.
        { std::lock_guard<std::mutex> hold(sleepLock_); }
        wake_.notify_all();
    }
    Work(generation_ & kGenerationMask);
    // The helpers finish what they took; each item is one write. A helper
    // that lost its core meanwhile may take longer: then this thread gives
    // its own core away while it waits.
    for (unsigned spins = 0; finished_.load() < count; ++spins) {
        if (spins < kSpinsBeforeYield) {
            CpuRelax();
        } else {
            std::this_thread::yield();
        }
    }
}

void WriteHelpers::Work(uint64_t generation) {
    uint64_t word = state_.load();
    for (;;) {
        if (GenerationOf(word) != generation) return;
        const uint64_t count = (word >> kIndexBits) & kIndexMask;
        const uint64_t next = word & kIndexMask;
        if (next >= count) return;
        if (!state_.compare_exchange_weak(word, word + 1)) continue;
        job_.load()->Do(static_cast<size_t>(next));
        finished_.fetch_add(1);
        word = state_.load();
    }
}

bool WriteHelpers::AwaitJob(uint64_t seen) {
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros_);
    for (unsigned spins = 0;; ++spins) {
        if (stopping_.load()) return false;
        if (GenerationOf(state_.load()) != seen) return true;
        if ((spins & 63) == 63 && std::chrono::steady_clock::now() >= spinUntil) break;
        CpuRelax();
    }
    std::unique_lock<std::mutex> hold(sleepLock_);
    sleepers_.fetch_add(1);
    wake_.wait(hold, [&] { return stopping_.load() || GenerationOf(state_.load()) != seen; });
    sleepers_.fetch_sub(1);
    return !stopping_.load();
}

void WriteHelpers::HelperMain() {
    uint64_t seen = 0;
    while (AwaitJob(seen)) {
        seen = GenerationOf(state_.load());
        Work(seen);
    }
}

}  // namespace server
}  // namespace nuvix
