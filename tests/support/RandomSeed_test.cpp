// FillRandomSeed, the seed of the library's message-id generator: it fills
// exactly the words asked for, and no two calls (in one process or in two
// processes started alike) give the same words, since ids that repeat
// across publishers break each other's block messages at a receiver.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/RandomSeed.h"

namespace nuvix {
namespace {

constexpr size_t kWords = 8;
constexpr uint32_t kGuard = 0xA5A5A5A5u;

std::vector<uint32_t> Seed() {
    std::vector<uint32_t> words(kWords + 1, kGuard);
    FillRandomSeed(words.data(), kWords);
    EXPECT_EQ(words[kWords], kGuard);  // nothing written past the count
    words.pop_back();
    return words;
}

TEST(RandomSeed, CallsInOneProcessGiveDifferentWords) {
    std::set<std::vector<uint32_t>> seen;
    for (int i = 0; i < 32; ++i) {
        const std::vector<uint32_t> words = Seed();
        EXPECT_EQ(std::set<uint32_t>(words.begin(), words.end()).size(), kWords) << "call " << i;
        seen.insert(words);
    }
    EXPECT_EQ(seen.size(), 32u);
}

#if !defined(_WIN32)
// Two children forked from one parent share its address layout, thread
// identity and state, and start within microseconds of each other: their
// seeds still differ.
TEST(RandomSeed, ProcessesStartedAlikeGetDifferentWords) {
    std::vector<std::vector<uint32_t>> results;
    for (int child = 0; child < 2; ++child) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeEnds[0]);
            uint32_t words[kWords];
            FillRandomSeed(words, kWords);
            const ssize_t written = write(pipeEnds[1], words, sizeof words);
            _exit(written == static_cast<ssize_t>(sizeof words) ? 0 : 1);
        }
        close(pipeEnds[1]);
        std::vector<uint32_t> words(kWords);
        size_t got = 0;
        const size_t want = sizeof(uint32_t) * kWords;
        while (got < want) {
            const ssize_t n = read(pipeEnds[0], reinterpret_cast<char*>(words.data()) + got, want - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(got, want);
        results.push_back(words);
    }
    EXPECT_NE(results[0], results[1]);
}
#endif

}  // namespace
}  // namespace nuvix
