// Threads that take a share of the loop's writes at the end of a turn.
//
// A write to a subscriber that sleeps in its read wakes it, and on a
// loopback that wake-up is paid by the writer: with ten subscribers that
// all sleep, one thread pays ten of them one after another, and the last
// subscriber gets its line ten wake-ups late. The helpers let the loop
// hand out the turn's writes, one client each, to several threads at once.
//
// Run is a fork and a join: the loop thread takes items itself, helpers
// that are awake take the others, and Run returns when every item is done.
// A helper that is asleep when the work comes does not hold the turn up:
// the loop does what nobody else has taken. Between jobs a helper spins a
// short while before it sleeps, so that under a steady stream the hand-over
// costs no system call.
//
// Each item belongs to exactly one thread, and nothing else of the loop
// runs during Run, so the items need no locks of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvix {
namespace server {

class WriteHelpers {
public:
    // The work: Do(i) for every i below the count given to Run.
    class Job {
    public:
        virtual ~Job() = default;
        virtual void Do(size_t item) = 0;
    };

    // threads helpers besides the calling thread; spinMicros: how long a
    // helper looks for more work before it sleeps.
    WriteHelpers(int threads, int spinMicros);
    ~WriteHelpers();
    WriteHelpers(const WriteHelpers&) = delete;
    WriteHelpers& operator=(const WriteHelpers&) = delete;

    // The helpers running (fewer than asked for when the system had no
    // more threads to give).
    int Threads() const { return static_cast<int>(threads_.size()); }
    // Does job.Do(0) ... job.Do(count - 1), on this thread and the helpers,
    // and returns when all are done. One caller at a time.
    void Run(Job& job, size_t count);

    // The number of helpers the server starts by default on a machine
    // with this many cores: none on two cores or fewer, where they would
    // take the cores of the processes they write to.
    static int DefaultThreads(unsigned cores);
    // The cores this process may use.
    static unsigned UsableCores();

private:
    // The state of the current job in one word, so that a claim is one
    // compare-and-swap: which job (its generation), how many items it has,
    // and the next item to hand out. A helper that comes late to a job
    // that has ended finds a new generation and claims nothing of it by
    // mistake.
    static constexpr int kIndexBits = 24;
    static constexpr uint64_t kIndexMask = (uint64_t(1) << kIndexBits) - 1;
    static constexpr uint64_t kGenerationMask = (uint64_t(1) << (64 - 2 * kIndexBits)) - 1;
    static constexpr size_t kMaxItems = size_t(kIndexMask);
    static uint64_t Word(uint64_t generation, uint64_t count, uint64_t next) {
        return ((generation & kGenerationMask) << (2 * kIndexBits)) | (count << kIndexBits) | next;
    }
    static uint64_t GenerationOf(uint64_t word) { return word >> (2 * kIndexBits); }

    // Claims and does items of the job of this generation until none is left.
    void Work(uint64_t generation);
    void HelperMain();
    // Waits for a generation other than seen (or the end); false at the end.
    bool AwaitJob(uint64_t seen);

    std::atomic<uint64_t> state_{0};
    std::atomic<Job*> job_{nullptr};
    std::atomic<size_t> finished_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> sleepers_{0};
    std::mutex sleepLock_;
    std::condition_variable wake_;
    const int spinMicros_;
    uint64_t generation_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace server
}  // namespace nuvix
