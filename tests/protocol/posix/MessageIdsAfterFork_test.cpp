// Message ids in processes made by fork: a child starts with a copy of the
// parent's generator, and must not draw the same ids as its siblings (their
// block messages would break each other at every receiver).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "connection/Nuvix2TCP.h"
#include "tests/support/RecordingSink.h"

namespace nuvix {
namespace {

constexpr int kChildren = 8;
constexpr int kIdsEach = 16;

// The ids one connection draws, as text ("id,id,...").
std::string DrawIds() {
    testing::RecordingSink sink;
    Nuvix2TCP connection(&sink);
    std::string ids;
    for (int i = 0; i < kIdsEach; ++i) ids += std::to_string(connection.NextMessageId()) + ",";
    return ids;
}

TEST(MessageIdsAfterFork, ChildrenOfOneParentDrawDifferentIds) {
    testing::RecordingSink sink;
    Nuvix2TCP parent(&sink);
    parent.NextMessageId();  // the generator is in use before the fork

    std::vector<int> pipes;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ends[0]);
            const std::string ids = DrawIds();
            const bool written = write(ends[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
            _exit(written ? 0 : 1);
        }
        close(ends[1]);
        pipes.push_back(ends[0]);
        children.push_back(child);
    }

    std::set<std::string> sequences;
    sequences.insert(DrawIds());  // the parent's own next draws
    for (int c = 0; c < kChildren; ++c) {
        std::string ids;
        char chunk[256];
        ssize_t n;
        while ((n = read(pipes[c], chunk, sizeof chunk)) > 0) ids.append(chunk, static_cast<size_t>(n));
        close(pipes[c]);
        int status = 0;
        ASSERT_EQ(waitpid(children[c], &status, 0), children[c]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << c;
        ASSERT_FALSE(ids.empty());
        sequences.insert(ids);
    }
    EXPECT_EQ(sequences.size(), static_cast<size_t>(kChildren + 1)) << "processes drew the same ids";
}

}  // namespace
}  // namespace nuvix
