// The platform primitives behind the connection, on whichever backend this
// build compiles (POSIX or Windows): recursive locks that still exclude other
// threads, the interlocked counter, threads, the clock readings and the
// shared text-file append.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/AtomicCounter.h"
#include "platform/Clock.h"
#include "platform/CriticalSection.h"
#include "platform/Mutex.h"
#include "platform/TextFile.h"
#include "platform/Thread.h"

namespace nuvix {
namespace {

// Spins (with short sleeps) until done() or about five seconds passed.
template <typename Condition>
bool Eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// GCC says it builds with the thread sanitizer through a macro, clang through
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define NUVIX_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUVIX_UNDER_THREAD_SANITIZER 1
#endif
#endif

TEST(MutexTest, OwnerMayRelockAndOthersWaitForTheLastUnlock) {
    Mutex mutex;
    mutex.Lock();
    mutex.Lock();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        mutex.Lock();
        acquired = true;
        mutex.Unlock();
    });
#if !defined(NUVIX_UNDER_THREAD_SANITIZER)
    // A thread that does not own the mutex cannot release it. (The thread
    // sanitizer reports such an unlock as an error by itself, so that build
    // leaves the check out.)
    std::atomic<int> foreignUnlock{-1};
    std::thread stranger([&] { foreignUnlock = mutex.Unlock(); });
    stranger.join();
    EXPECT_EQ(foreignUnlock, 0);
#endif
    EXPECT_EQ(mutex.Unlock(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired) << "one ownership was still held";
    EXPECT_EQ(mutex.Unlock(), 1);
    other.join();
    EXPECT_TRUE(acquired);
}

// The bounded wait: the owner gets the mutex again at once, another thread
// gives up while it is held and gets it once it is free.
TEST(MutexTest, LockWithinGivesUpWhileAnotherThreadOwnsTheMutex) {
    Mutex mutex;
    mutex.Lock();
    ASSERT_TRUE(mutex.LockWithin(0));  // re-entry on the owner
    EXPECT_EQ(mutex.Unlock(), 1);
    bool whileHeld = true;
    std::thread(
        [&] {
            whileHeld = mutex.LockWithin(20);
            if (whileHeld) mutex.Unlock();
        })
        .join();
    EXPECT_FALSE(whileHeld);
    EXPECT_EQ(mutex.Unlock(), 1);
    bool whenFree = false;
    std::thread(
        [&] {
            whenFree = mutex.LockWithin(30000);
            if (whenFree) mutex.Unlock();
        })
        .join();
    EXPECT_TRUE(whenFree);
}

TEST(LockTest, GuardsKeepCountersExact) {
    Mutex mutex;
    CriticalSection section;
    long underMutex = 0;
    long underSection = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Kernel mutexes are slow under emulation: fewer rounds for them.
            for (int i = 0; i < 2000; ++i) {
                MutexGuard outer(mutex);
                MutexGuard inner(mutex);  // re-entry on the owner
                ++underMutex;
            }
            for (int i = 0; i < 20000; ++i) {
                CriticalSectionGuard outer(section);
                CriticalSectionGuard inner(section);
                ++underSection;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(underMutex, 8000);
    EXPECT_EQ(underSection, 80000);
}

TEST(AtomicCounterTest, EveryChangeReturnsADistinctValueAfterIt) {
    AtomicCounter counter(1);
    EXPECT_EQ(counter.Increment(), 2);
    EXPECT_EQ(counter.Decrement(), 1);
    EXPECT_EQ(counter.Decrement(), 0);
    EXPECT_EQ(counter.Decrement(), -1);
    EXPECT_EQ(counter.Increment(), 0);

    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::vector<int32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) seen[t].push_back(counter.Increment());
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<int32_t> all;
    for (const auto& values : seen) all.insert(values.begin(), values.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));  // no value handed out twice
    EXPECT_EQ(counter.Load(), kThreads * kEach);
}

struct ThreadProbe {
    std::atomic<bool> go{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> wasCurrent{false};
    std::atomic<int> argumentSeen{0};
    ThreadHandle* handle = nullptr;
    int argument = 0;
};

unsigned ProbeThread(void* raw) {
    ThreadProbe* probe = static_cast<ThreadProbe*>(raw);
    while (!probe->go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    probe->argumentSeen = probe->argument;
    probe->wasCurrent = IsCurrentThread(probe->handle);
    probe->ran = true;
    return 0;
}

TEST(ThreadTest, StartRunsTheProcedureOnANewThreadAndJoinWaitsForIt) {
    ThreadProbe probe;
    probe.argument = 42;
    uint32_t id = 0;
    probe.handle = StartThread(ProbeThread, &probe, &id);
    ASSERT_NE(probe.handle, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_FALSE(IsCurrentThread(probe.handle));
    EXPECT_FALSE(IsCurrentThread(nullptr));
    probe.go = true;
    JoinThread(probe.handle);
    EXPECT_TRUE(probe.ran);  // Join returned only after the procedure ended
    EXPECT_EQ(probe.argumentSeen, 42);
    EXPECT_TRUE(probe.wasCurrent);
}

TEST(ThreadTest, DetachedThreadsRunOnAndGetTheirOwnIds) {
    ThreadProbe first;
    ThreadProbe second;
    uint32_t firstId = 0;
    uint32_t secondId = 0;
    ThreadHandle* a = StartThread(ProbeThread, &first, &firstId);
    ThreadHandle* b = StartThread(ProbeThread, &second, &secondId);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(firstId, secondId);
    // Freed before the threads even looked at anything.
    DetachThread(a);
    DetachThread(b);
    first.go = true;
    second.go = true;
    EXPECT_TRUE(Eventually([&] { return first.ran && second.ran; }));
    SleepMilliseconds(0);
    SleepMilliseconds(-5);
}

TEST(ClockTest, LocalReadingIsAPlausibleDateAndTime) {
    const LocalDateTime now = ReadLocalDateTime();
    EXPECT_GE(now.year, 2020);
    EXPECT_LT(now.year, 2100);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_GE(now.hour, 0);
    EXPECT_LE(now.hour, 23);
    EXPECT_GE(now.minute, 0);
    EXPECT_LE(now.minute, 59);
    EXPECT_GE(now.second, 0);
    EXPECT_LE(now.second, 60);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; dir_.empty() && attempt < 100; ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() / ("nuvix_textfile_" + std::to_string(stamp) + "_" + std::to_string(attempt));
            std::error_code error;
            if (fs::create_directory(candidate, error)) dir_ = candidate.string();
        }
        ASSERT_FALSE(dir_.empty());
        path_ = (std::filesystem::path(dir_) / "log.txt").string();
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    std::string Bytes() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool Append(const std::string& text) const { return AppendToTextFile(path_.c_str(), text.data(), text.size()); }

    std::string dir_;
    std::string path_;
};

// What a text file holds after the text was written: line feeds become CR LF
// on Windows and stay as they are on POSIX.
std::string OnDisk(const std::string& text) {
#ifdef _WIN32
    std::string bytes;
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
#else
    return text;
#endif
}

TEST_F(TextFileTest, CreatesThenAppendsAsText) {
    ASSERT_TRUE(Append("first\r\n\n"));
    ASSERT_TRUE(Append(std::string("a\0b\n", 4)));
    ASSERT_TRUE(Append(""));
    EXPECT_EQ(Bytes(), OnDisk("first\r\n\n") + OnDisk(std::string("a\0b\n", 4)));
}

TEST_F(TextFileTest, OtherReadersAndWritersAreNotLockedOut) {
    ASSERT_TRUE(Append("one\n"));
    {
        std::ofstream writer(path_, std::ios::binary | std::ios::app);
        std::ifstream reader(path_, std::ios::binary);
        ASSERT_TRUE(writer.is_open());
        ASSERT_TRUE(reader.is_open());
        writer << "w";
        writer.flush();
        EXPECT_TRUE(Append("two\n"));  // while both are open
        writer << "x";
    }
    EXPECT_EQ(Bytes(), OnDisk("one\n") + "w" + OnDisk("two\n") + "x");
}

TEST_F(TextFileTest, MissingDirectoryFailsQuietly) {
    const std::string missing = (std::filesystem::path(dir_) / "absent" / "log.txt").string();
    EXPECT_FALSE(AppendToTextFile(missing.c_str(), "x\n", 2));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_) / "absent"));
}

}  // namespace
}  // namespace nuvix
