// The server's log cannot be used against the server: each kind of line is
// held back past a rate and counted, subscriptions are logged only when
// verbose, and a descriptor that takes nothing never blocks the writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/InProcessServer.h"
#include "tests/tools/BareClient.h"
#include "tests/tools/LogCollector.h"
#include "tools/server/LogWriter.h"
#include "tools/server/ServerLog.h"

namespace nuvix {
namespace {

using server::ServerLog;

TEST(ServerLogRate, LinesOfOneKindPastTheRateAreCountedAndReportedOnce) {
    testing::LogCollector collected;
    ServerLog log;
    collected.Attach(log, ServerLog::Level::kNormal);
    for (int i = 0; i < 1000; ++i) log.Event("client %d connected", i);
    log.Event("another kind");  // not held back by the first kind
    EXPECT_EQ(collected.Count("connected"), static_cast<size_t>(ServerLog::kLinesPerKindPerSecond));
    EXPECT_EQ(collected.Count("another kind"), 1u);
    log.Tick(ServerLog::Clock::now());  // the second is not over: nothing yet
    EXPECT_EQ(collected.Count("more like"), 0u);
    log.Tick(ServerLog::Clock::now() + std::chrono::seconds(2));
    const std::string expected = "(" + std::to_string(1000 - ServerLog::kLinesPerKindPerSecond) +
                                 " more like \"client " + std::to_string(ServerLog::kLinesPerKindPerSecond) +
                                 " connected\" in the last second)";
    EXPECT_EQ(collected.Count(expected), 1u) << collected.All();
    log.Tick(ServerLog::Clock::now() + std::chrono::seconds(3));
    EXPECT_EQ(collected.Count("more like"), 1u);
}

// A pipe that nobody reads: the writer takes every line without waiting,
// drops what does not fit, and reports the count once lines fit again.
TEST(ServerLogWriter, NeverWaitsForADescriptorThatTakesNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const std::string line(99, 'l');
    {
        server::LogWriter writer(fds[1], 8192);
        for (int i = 0; i < 100000; ++i) writer.Write(line + "\n");
        EXPECT_GT(writer.Lost(), 90000u);
        // Read what the pipe holds, and more, until the writer has caught up.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string got;
        const auto readUntilWritten = [&] {
            char chunk[4096];
            bool written = false;
            for (int turn = 0; turn < 3000 && !written; ++turn) {
                written = writer.WaitWritten(10);
                ssize_t n;
                while ((n = read(fds[0], chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
            }
            return written;
        };
        ASSERT_TRUE(readUntilWritten());
        writer.Write("after\n");
        ASSERT_TRUE(readUntilWritten());
        EXPECT_NE(got.find(" log lines lost"), std::string::npos);
        EXPECT_EQ(got.compare(got.size() - 6, 6, "after\n"), 0);
        // Stuck again at the end: the destructor does not wait for ever.
        for (int i = 0; i < 1000; ++i) writer.Write(line + "\n");
    }
    // The pipe stays open: the writer's thread, left behind, still waits on it.
}

TEST(ServerLogLevels, SubscriptionsAreLoggedOnlyWhenVerbose) {
    const struct {
        ServerLog::Level level;
        bool logged;
    } cases[] = {{ServerLog::Level::kNormal, false}, {ServerLog::Level::kVerbose, true}};
    for (const auto& c : cases) {
        testing::LogCollector collected;
        server::ServerSettings settings;
        settings.port = 0;
        settings.loginVerdictDelayMs = 0;
        testing::InProcessServer running(server::UserTable::SingleUser("p"), settings);
        collected.Attach(running.Server().Log(), c.level);
        ASSERT_GT(running.Start(), 0);
        testing::BareClient client(running.Port());
        ASSERT_EQ(client.LogIn("demo", "p"), "xauc 200:Welcome\r\n");
        ASSERT_TRUE(client.Send("xsub \"AB\r\n"));
        ASSERT_EQ(client.ReadLine(), "xmg 600 \"AB\r\n");
        ASSERT_TRUE(client.Send(testing::Scrambled("x$js news\r\n", client.Seed())));
        ASSERT_EQ(client.ReadLine(), "xmg 700 news\r\n");
        running.Stop();
        EXPECT_EQ(collected.Count("subscribed to") > 0, c.logged) << collected.All();
    }
}

}  // namespace
}  // namespace nuvix
