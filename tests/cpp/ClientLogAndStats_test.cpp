// nuvix::Client's own log (onLog) and counters (stats()) against a scripted
// server: a lost connection, the reconnect attempts and their outcome, a
// refused login after a loss and the messages close() drops are logged; the
// counters follow what was received, written, failed and reconnected.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuvixClient.h"
#include "tests/cpp/LayerRecorder.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace testing {
namespace {

using std::chrono::milliseconds;

struct LogLine {
    LogLevel level;
    std::string text;
};

class ClientLogAndStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.Listening());
        recorder.Attach(client);
        client.onLog([this](LogLevel level, const std::string& text) {
            std::lock_guard<std::mutex> hold(logLock);
            log.push_back(LogLine{level, text});
        });
        options.port = peer.Port();
        options.password = "secret";
        ReconnectOptions fast;
        fast.initialDelay = milliseconds(20);
        fast.maxDelay = milliseconds(100);
        client.setReconnect(fast);
    }

    // The server's side of one login.
    bool ServeLogin(const std::string& verdict = "xauc 200:Welcome\r\n") {
        if (!peer.Accept()) return false;
        peer.Send("xinit 1a2B\r\n");
        const bool gotLogin = !peer.ReadLine().empty();
        peer.Send(verdict);
        return gotLogin;
    }
    int Connect() {
        std::thread server([&] { ServeLogin(); });
        const int result = client.connect(options);
        server.join();
        return result;
    }

    // The first line of the log at this level that holds the text, or -1.
    int FindLog(LogLevel level, const std::string& text) {
        std::lock_guard<std::mutex> hold(logLock);
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].level == level && log[i].text.find(text) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }
    bool WaitForLog(LogLevel level, const std::string& text) {
        return recorder.WaitUntil([&] { return FindLog(level, text) >= 0; });
    }

    ScriptedPeer peer;
    LayerRecorder recorder;
    std::mutex logLock;
    std::vector<LogLine> log;  // outlives the client whose handler writes it
    Client client;
    ConnectOptions options;
};

TEST_F(ClientLogAndStatsTest, TheLogTellsOfALossTheAttemptsAndTheOutcome) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    EXPECT_EQ(0u, client.stats().reconnects);

    peer.CloseClient();
    ASSERT_TRUE(ServeLogin());
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::Connected, 200, 2));
    ASSERT_TRUE(WaitForLog(LogLevel::Info, "connected again to 127.0.0.1:" + std::to_string(peer.Port())));
    // The loss is logged on the receive thread, the attempts on the
    // reconnect thread: only the attempts are in an order.
    EXPECT_GE(FindLog(LogLevel::Warning, "connection lost; reconnecting"), 0);
    const int attempt = FindLog(LogLevel::Info, "reconnect attempt 1 to 127.0.0.1");
    const int again = FindLog(LogLevel::Info, "connected again");
    EXPECT_GE(attempt, 0);
    EXPECT_GT(again, attempt);
    EXPECT_EQ(1u, client.stats().reconnects);

    // A refused login after the next loss ends the retries, in the log too.
    peer.CloseClient();
    ASSERT_TRUE(ServeLogin("xauc 401:Login refused\r\n"));
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::GaveUp, -401));
    EXPECT_TRUE(WaitForLog(LogLevel::Error, "refused the login (-401): no more reconnect attempts"));
    EXPECT_EQ(1u, client.stats().reconnects);
}

TEST_F(ClientLogAndStatsTest, CloseLogsTheQueuedMessagesItDrops) {
    // Before a login the sender holds the queue.
    ASSERT_EQ(0, client.publish("AB", "one"));
    ASSERT_EQ(0, client.publish("AB", "two"));
    const ClientStats queued = client.stats();
    EXPECT_EQ(2u, queued.queuedMessages);
    EXPECT_EQ(client.queuedBytes(), queued.queuedBytes);
    client.close();
    EXPECT_GE(FindLog(LogLevel::Warning, "2 queued messages not written"), 0);
}

TEST_F(ClientLogAndStatsTest, TheCountersFollowWhatWasReceivedAndWritten) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    peer.Send("ABCDhello\r\nABCDbin\r\n");
    ASSERT_TRUE(recorder.WaitForChannels(2));
    ASSERT_EQ(0, client.publish("AB", "12345"));
    ASSERT_EQ(0, client.publishSubject("news", "678"));
    ASSERT_TRUE(client.flush(milliseconds(10000)));
    EXPECT_GT(client.publishNow("AB", "9"), 0);

    ClientStats stats = client.stats();
    EXPECT_EQ(2u, stats.messagesReceived);
    EXPECT_EQ(8u, stats.bytesReceived);
    EXPECT_EQ(3u, stats.messagesPublished);
    EXPECT_EQ(9u, stats.bytesPublished);
    EXPECT_EQ(0u, stats.publishFailures);
    EXPECT_EQ(0u, stats.queuedMessages);
    EXPECT_EQ(0u, stats.queuedBytes);

    // A write on a connection that is gone fails, and is counted.
    ReconnectOptions off;
    off.enabled = false;
    client.setReconnect(off);
    peer.CloseClient();
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::Report, NUVIX_CONNECTION_LOST));
    EXPECT_LT(client.publishNow("AB", "lost"), 0);
    stats = client.stats();
    EXPECT_EQ(1u, stats.publishFailures);
    EXPECT_EQ(3u, stats.messagesPublished);
}

}  // namespace
}  // namespace testing
}  // namespace nuvix
