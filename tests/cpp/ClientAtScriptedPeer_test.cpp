// nuvix::Client through the shared library (the DLL on Windows) against a
// scripted server: login verdict, delivery, close() inside and outside
// handlers, handler exceptions, the bounded publish queue, reconnect with
// the subscriptions sent again. Runs on every platform (the reference server
// is POSIX only; see ClientAgainstServer_test.cpp for the tests against it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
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

// Plays the server by hand against a real Client. A typical test logs in through Connect(), then
// sends raw lines from the peer, reads back what the client wrote, and checks the events its
// handlers left in the recorder. Handlers run on the client's own threads, so results are awaited
// with bounded waits before they are checked. After Connect() has joined its helper thread, the
// test thread alone drives the peer, unless the test starts a thread of its own.
class ClientAtPeerTest : public ::testing::Test {
protected:
    // The recorder is attached before any login, so the Connected event of the first login is
    // already recorded. A failed assertion here keeps the test body from running without a
    // listening port.
    void SetUp() override {
        ASSERT_TRUE(peer.Listening());
        recorder.Attach(client);
        options.port = peer.Port();
        options.password = "secret";
        options.loginTimeout = milliseconds(5000);
    }

    // The server's side of a login: init line, the login line, the verdict.
    bool ServeLogin(const std::string& verdict = "xauc 200:Welcome\r\n") {
        // Without a connection nothing is sent, and connect() has to end by its own result or
        // timeout.
        if (!peer.Accept()) return false;
        peer.Send("xinit 1a2B\r\n");
        // The verdict goes out even when no login line came; only the return value tells the two
        // cases apart. The content of the login line is not checked.
        const bool gotLogin = !peer.ReadLine().empty();
        peer.Send(verdict);
        return gotLogin;
    }

    int Connect(const std::string& verdict = "xauc 200:Welcome\r\n") {
        // connect() blocks until the verdict, so the server's side needs a second thread. It is
        // joined before the return, which leaves the peer to the test thread again.
        std::thread server([&] { ServeLogin(verdict); });
        const int result = client.connect(options);
        server.join();
        return result;
    }

    // Members are destroyed in reverse order: the client goes first, while the recorder its
    // handlers write to and the peer it talks to still exist.
    ScriptedPeer peer;
    LayerRecorder recorder;  // outlives the client whose handlers write it
    Client client;
    ConnectOptions options;
};

TEST_F(ClientAtPeerTest, ConnectWaitsForTheVerdictAndMessagesReachTheHandler) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(1u, recorder.CountStatus(StatusKind::Connected, 200));
    // Two lines in one send: 11 bytes for the first and 14 for the second make 25. The second
    // carries bytes outside printable ASCII, which must arrive unchanged: 3 letters, 3 raw bytes,
    // a space and an x are the 8 compared below.
    peer.Send(std::string("ABCDhello\r\nABCDbin\x01\xff\x80 x\r\n", 25));
    ASSERT_TRUE(recorder.WaitForChannels(2));
    const auto channels = recorder.Channels();
    EXPECT_EQ("ABCD", channels[0].source);
    EXPECT_FALSE(channels[0].hasName);
    EXPECT_EQ("hello", channels[0].payload);
    EXPECT_EQ(std::string("bin\x01\xff\x80 x", 8), channels[1].payload);
    client.close();
    EXPECT_FALSE(client.connected());
    // close() must also end the TCP connection as the server sees it, not just change the client's
    // own state.
    EXPECT_TRUE(peer.WaitForClose());
}

TEST_F(ClientAtPeerTest, RefusedLoginIsTheNegatedServerCode) {
    EXPECT_EQ(-401, Connect("xauc 401:Login refused\r\n"));
    EXPECT_FALSE(client.connected());
    EXPECT_STREQ(ResultText(-401), "refused by the server (a subscription, or the login)");
}

TEST_F(ClientAtPeerTest, NoVerdictIsALoginTimeout) {
    // The server answers the login with an empty line, which is no verdict, so connect() runs into
    // its limit. 300 ms instead of the fixture's 5000 keeps the test short.
    options.loginTimeout = milliseconds(300);
    EXPECT_EQ(kLoginTimeout, Connect("\r\n"));
    EXPECT_FALSE(client.connected());
}

TEST_F(ClientAtPeerTest, CloseInsideAHandlerReturnsAndNoHandlerRunsAfter) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    std::atomic<int> calls{0};
    std::atomic<bool> closeReturned{false};
    std::atomic<bool> lateCall{false};
    // Each handler calls this first, so an entry after close() has returned is caught. The call
    // that closes passes it while the flag is still false.
    auto late = [&] {
        if (closeReturned) lateCall = true;
    };
    client.onStatus([&](const StatusEvent&) { late(); });
    client.onChannelMessage([&](const ChannelMessage&) {
        late();
        // Only the first message closes the client. A second delivery would raise the count to 2
        // and fail the check below even if it slipped in before the flag was set.
        if (++calls == 1) {
            client.close();
            closeReturned = true;
        }
    });
    // All three lines go out in one send, so the later two may already be with the client when the
    // first handler closes it; they must then be dropped.
    peer.Send("ABCDone\r\nABCDtwo\r\nABCDthree\r\n");
    EXPECT_TRUE(peer.WaitForClose());
    // The receive thread may still hold the lines that followed; give it time.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(closeReturned);
    EXPECT_EQ(1, calls);
    EXPECT_FALSE(lateCall);
    EXPECT_EQ(kClosed, client.publish("AB", "x"));
}

TEST_F(ClientAtPeerTest, CloseWaitsForAHandlerRunningOnAnotherThread) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    // The handler sets its second flag only after 300 ms. A close() that did not wait for it would
    // return while that flag is still false.
    client.onChannelMessage([&](const ChannelMessage&) {
        entered = true;
        std::this_thread::sleep_for(milliseconds(300));
        finished = true;
    });
    peer.Send("ABCDslow\r\n");
    // Closing before the handler has been entered would test nothing, so the test waits for it,
    // 500 times 10 ms or about 5 s at most.
    for (int i = 0; i < 500 && !entered; ++i) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(entered);
    client.close();
    EXPECT_TRUE(finished);
}

TEST_F(ClientAtPeerTest, AThrowingHandlerIsReportedAndDeliveryGoesOn) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    // This handler takes the place of the recorder's own, so it passes messages on itself. "bad"
    // throws before it is recorded, which is why "good" is expected at index 0.
    client.onChannelMessage([&](const ChannelMessage& m) {
        if (m.payload == "bad") throw std::runtime_error("handler failed");
        recorder.Channel(m);
    });
    peer.Send("ABCDbad\r\nABCDgood\r\n");
    ASSERT_TRUE(recorder.WaitForChannels(1));
    EXPECT_EQ("good", recorder.Channels()[0].payload);
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::HandlerError, kHandlerError));
    for (const StatusEvent& e : recorder.Statuses()) {
        if (e.kind == StatusKind::HandlerError) {
            EXPECT_EQ("handler failed", e.text);
        }
    }
}

// Before the first login both kinds of subscription give the link's
// not-connected result (the lists are still remembered for the login), and
// a message queued before a refused first login fails: flush() says so once,
// then counts afresh.
TEST_F(ClientAtPeerTest, BeforeTheFirstLoginBothSubscriptionKindsFailAlikeAndFlushReportsFailedMessages) {
    EXPECT_EQ(NUVIX_SEND_FAILED, client.subscribeChannels("AB"));
    EXPECT_EQ(NUVIX_SEND_FAILED, client.subscribeSubjects("news"));
    EXPECT_EQ(NUVIX_SEND_FAILED, client.unsubscribeChannels("CD"));
    EXPECT_EQ(NUVIX_SEND_FAILED, client.unsubscribeSubjects("sport"));
    // 0 means only that the message was taken into the queue; its failure shows up later, in
    // flush() and in a PublishFailed event.
    EXPECT_EQ(0, client.publish("AB", "queued before the login"));

    EXPECT_EQ(-401, Connect("xauc 401:Login refused\r\n"));
    EXPECT_FALSE(client.flush(milliseconds(10000)));
    EXPECT_EQ(0u, client.queuedBytes());  // it was not waiting: it failed
    EXPECT_EQ(1u, recorder.CountStatus(StatusKind::PublishFailed, NUVIX_SEND_FAILED));
    EXPECT_TRUE(client.flush(milliseconds(1000)));  // nothing failed since the last flush
}

TEST_F(ClientAtPeerTest, TheBoundedQueueReportsBackPressureAndDrainsInOrder) {
    // Before a login the sender holds the queue, so it fills.
    const std::string payload(8, 'p');
    // A message takes its payload plus its channel name: 8 + 2 = 10 bytes, so the limit is 30.
    // Three messages fill it exactly, and the fourth, 1 + 2 bytes, is refused.
    client.setQueueLimit(3 * (payload.size() + 2));  // three messages to channel "AB"
    // Replacing one of the eight letters with a digit keeps the size at 8 and makes the order of
    // the messages visible on the wire.
    EXPECT_EQ(0, client.publish("AB", payload.substr(1) + "1"));
    EXPECT_EQ(0, client.publish("AB", payload.substr(1) + "2"));
    EXPECT_EQ(0, client.publish("AB", payload.substr(1) + "3"));
    EXPECT_EQ(kQueueFull, client.publish("AB", "4"));
    // Nothing can be written before a login, so flush() gives up after its 50 ms with the three
    // messages still queued.
    EXPECT_FALSE(client.flush(milliseconds(50)));
    // Refused at once, without taking room: names the link would refuse.
    EXPECT_EQ(NUVIX_INVALID_CHANNEL, client.publish("xAB", "x"));
    EXPECT_EQ(NUVIX_INVALID_DATA, client.publish("AB", ""));
    EXPECT_EQ(NUVIX_INVALID_SUBJECT, client.publishSubject("", "x"));
    EXPECT_EQ(NUVIX_INVALID_DATA, client.publishSubject("news", ""));  // as on a channel
    EXPECT_EQ(NUVIX_INVALID_DATA, client.publishSubjectNow("news", ""));

    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    EXPECT_TRUE(client.flush(milliseconds(5000)));
    EXPECT_EQ(0u, client.queuedBytes());
    // A channel code is four bytes on the wire, filled up with zeros. The explicit length is
    // needed because the literal would otherwise end at the first zero.
    const std::string code("AB\0\0", 4);
    EXPECT_EQ(code + payload.substr(1) + "1\r\n", peer.ReadLine());
    EXPECT_EQ(code + payload.substr(1) + "2\r\n", peer.ReadLine());
    EXPECT_EQ(code + payload.substr(1) + "3\r\n", peer.ReadLine());
    // The message refused above is taken now, since the drained queue has given its room back.
    EXPECT_EQ(0, client.publish("AB", "4"));
    EXPECT_TRUE(client.flush(milliseconds(5000)));
    EXPECT_EQ(code + "4\r\n", peer.ReadLine());
}

// The sender hands runs of short messages to the link together (slot 23):
// the lines come in the order of publish(), a block message in its place
// with its pacing, and every message counts as published.
TEST_F(ClientAtPeerTest, QueuedShortMessagesGoOutInOrderAroundABlockMessage) {
    client.setBlockDelay(10);
    // With 16 bytes to a block, the 40-byte message below becomes blocks of 16, 16 and 8 bytes.
    client.setBlockSize(16);
    std::vector<std::string> expected;
    const std::string code("AB\0\0", 4);
    for (int i = 0; i < 1500; ++i) {
        // The block message and the subject message are queued between short messages 699 and 700,
        // so runs of short messages lie on both sides of them.
        if (i == 700) {
            ASSERT_EQ(0, client.publish("AB", std::string(40, 'b'), "blocks"));  // three blocks
            expected.push_back("block");
            expected.push_back("block");
            expected.push_back("block");
            ASSERT_EQ(0, client.publishSubject("news", "a subject line"));
            expected.push_back("subject");
        }
        const std::string payload = "short " + std::to_string(i);
        ASSERT_EQ(0, client.publish("AB", payload));
        expected.push_back(code + payload + "\r\n");
    }
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());  // the sender held the queue until now
    EXPECT_TRUE(client.flush(milliseconds(20000)));
    std::vector<std::string> received;
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string line = peer.ReadLine();
        // Stops at the first line that fails to arrive, instead of going on through the rest of
        // the 1504 expected lines.
        ASSERT_FALSE(line.empty()) << i;
        // Subject and block lines are reduced to their kind, since only their place matters here.
        // Short messages are compared in full, so a swapped, lost or repeated one shows up.
        if (line[0] == '%') {
            received.push_back("subject");
        } else if (line.size() > 8 && line[4] == '\x01') {
            received.push_back("block");
        } else {
            received.push_back(line);
        }
    }
    EXPECT_EQ(expected, received);
    // Nothing may follow the expected lines; a message sent twice at the very end would show only
    // here.
    EXPECT_TRUE(peer.StaysQuiet(50));
    const ClientStats stats = client.stats();
    // 1500 short messages, one block message and one subject message: the block message counts
    // once although it took three lines.
    EXPECT_EQ(1502u, stats.messagesPublished);
    EXPECT_EQ(0u, stats.publishFailures);
    EXPECT_EQ(0u, stats.queuedMessages);
}

TEST_F(ClientAtPeerTest, PublishReturnsWhileThePacedTransferIsStillUnderWay) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    client.setBlockDelay(10);
    client.setBlockSize(100);
    const std::string payload(2000, 'b');  // 20 blocks, 19 pauses of 10 ms
    ASSERT_EQ(0, client.publish("AB", payload, "big"));
    // The pauses alone take about 190 ms, so bytes are still queued at this point unless publish()
    // had waited for the transfer.
    EXPECT_GT(client.queuedBytes(), 0u);
    EXPECT_TRUE(client.flush(milliseconds(10000)));
    EXPECT_EQ(0u, client.queuedBytes());
    for (int block = 0; block < 20; ++block) {
        const std::string line = peer.ReadLine();
        // The length is checked first because the mark is read at index 5.
        ASSERT_GT(line.size(), 8u) << block;
        // The first block is marked 0x1f and the following ones count up from 0x20: block 1 has
        // 0x20, block 19 has 0x32.
        EXPECT_EQ(block == 0 ? '\x1f' : static_cast<char>(0x20 + block - 1), line[5]) << block;  // the block mark
    }
    // The synchronous variant returns the link's own result: the bytes sent;
    // its line is the next one (the message above had 20 blocks, no more).
    EXPECT_EQ(5, client.publishNow("AB", "hello"));
    EXPECT_EQ(std::string("AB\0\0hello\r\n", 11), peer.ReadLine());
}

TEST_F(ClientAtPeerTest, AMessageTheLinkCannotWriteIsReportedAsPublishFailed) {
    // With reconnecting off the connection stays lost, so no new login can rescue the messages
    // queued below.
    ReconnectOptions off;
    off.enabled = false;
    client.setReconnect(off);
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    peer.CloseClient();
    // The loss must be noticed before anything is published: TCP may still accept a write just
    // after the other end has closed.
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::Report, NUVIX_CONNECTION_LOST));
    EXPECT_FALSE(client.connected());
    ASSERT_EQ(0, client.publish("CD", "lost"));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(0, client.publish("CD", "lost too"));  // alone or in runs
    EXPECT_FALSE(client.flush(milliseconds(5000)));  // drained, but the messages failed
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::PublishFailed, NUVIX_SEND_FAILED));
    // 1 + 20 messages give 21 events: each failed message is reported by itself, even if several
    // were handed to the link together.
    EXPECT_EQ(21u, recorder.CountStatus(StatusKind::PublishFailed, NUVIX_SEND_FAILED));
    EXPECT_EQ(21u, client.stats().publishFailures);
    for (const StatusEvent& e : recorder.Statuses()) {
        if (e.kind == StatusKind::PublishFailed) {
            // The event's text names the channel of the message that failed.
            EXPECT_EQ("CD", e.text);
        }
    }
    EXPECT_EQ(0u, recorder.CountStatus(StatusKind::Reconnecting));
}

TEST_F(ClientAtPeerTest, AfterALossTheClientLogsInAgainAndResubscribes) {
    ReconnectOptions fast;
    // Short delays bring the new login quickly; the peer's listener stays open, so the first
    // attempt can already succeed.
    fast.initialDelay = milliseconds(20);
    fast.maxDelay = milliseconds(100);
    client.setReconnect(fast);
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    EXPECT_EQ(0, client.subscribeChannels("AB, CD"));
    // The list is rewritten for the wire: the space after the comma is gone and each name has a
    // quote in front.
    EXPECT_EQ(std::string("xsub \"AB,\"CD\r\n"), peer.ReadLine());
    EXPECT_EQ(0, client.subscribeChannels("EF"));
    EXPECT_EQ(std::string("xsub \"EF\r\n"), peer.ReadLine());
    EXPECT_EQ(0, client.unsubscribeChannels("CD"));
    EXPECT_EQ(std::string("xunsub \"CD\r\n"), peer.ReadLine());

    peer.CloseClient();
    // The client reconnects on a thread of its own, so the test thread is free to serve this login
    // directly.
    ASSERT_TRUE(ServeLogin());
    // The two subscriptions come back as one line in their first order, and CD is missing because
    // it was unsubscribed before the loss.
    EXPECT_EQ(std::string("xsub \"AB,\"EF\r\n"), peer.ReadLine());
    // The second Connected event is awaited, because the first one belongs to the login in
    // Connect().
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::Connected, 200, 2));
    EXPECT_TRUE(client.connected());
    EXPECT_GE(recorder.CountStatus(StatusKind::Reconnecting), 1u);
    EXPECT_EQ(1u, recorder.CountStatus(StatusKind::Report, NUVIX_CONNECTION_LOST));
    peer.Send("ABCDafter\r\n");
    ASSERT_TRUE(recorder.WaitForChannels(1));
    EXPECT_EQ("after", recorder.Channels()[0].payload);
}

TEST_F(ClientAtPeerTest, FailedAttemptsBackOffExponentiallyUpToTheLimit) {
    ReconnectOptions backoff;
    backoff.initialDelay = milliseconds(10);
    backoff.maxDelay = milliseconds(40);
    // Without jitter the delays are exact and can be compared as numbers.
    backoff.jitter = 0.0;
    client.setReconnect(backoff);
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    // The listener is closed before the connection; the other way round, a quick first attempt
    // could still get in.
    peer.CloseListener();  // every attempt is refused at once
    peer.CloseClient();
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::Reconnecting, 0, 5));
    client.close();
    std::vector<long long> delays;
    std::vector<int> codes;
    for (const StatusEvent& e : recorder.Statuses()) {
        if (e.kind == StatusKind::Reconnecting) {
            delays.push_back(e.delay.count());
            codes.push_back(e.code);
            // Attempts are numbered from 1 without gaps, so the number equals the count of delays
            // collected so far.
            EXPECT_EQ(static_cast<int>(delays.size()), e.attempt);
        }
    }
    ASSERT_GE(delays.size(), 5u);
    // The delay doubles from 10 to 20 to 40 and is then held at maxDelay.
    EXPECT_EQ((std::vector<long long>{10, 20, 40, 40, 40}), std::vector<long long>(delays.begin(), delays.begin() + 5));
    // The first attempt follows the loss; each later one the failure before it.
    EXPECT_EQ(NUVIX_CONNECTION_LOST, codes[0]);
    EXPECT_EQ(NUVIX_CONNECT_FAILED, codes[1]);
    // The fifth Reconnecting event comes only after the fourth attempt has failed, so at least
    // four failures are recorded.
    EXPECT_GE(recorder.CountStatus(StatusKind::ReconnectFailed, NUVIX_CONNECT_FAILED), 4u);
    EXPECT_EQ(0u, recorder.CountStatus(StatusKind::GaveUp));
}

// A server that accepts the login and drops the connection at once: each
// reconnect waits longer, as failed attempts do; only a connection that
// stayed up for stableAfter starts again from the initial delay.
TEST_F(ClientAtPeerTest, ConnectionsDroppedSoonAfterTheLoginBackOffToo) {
    // In the first case no connection lasts the 60 s that count as stable, so the delay doubles up
    // to the cap of 80. In the second each stays up 300 ms, past the 50 ms needed, and the delay
    // starts again at 10 every time.
    const struct {
        long long stableAfterMs;
        int upForMs;
        std::vector<long long> delays;
    } cases[] = {
        {60000, 0, {10, 20, 40, 80, 80}},
        {50, 300, {10, 10, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        // Each case has its own server, recorder and client, so no delay or event carries over.
        // The recorder is declared before the client, so it is destroyed after it.
        ScriptedPeer server;
        LayerRecorder events;
        Client flaky;
        events.Attach(flaky);
        ReconnectOptions backoff;
        backoff.initialDelay = milliseconds(10);
        backoff.maxDelay = milliseconds(80);
        backoff.jitter = 0.0;
        backoff.stableAfter = milliseconds(c.stableAfterMs);
        flaky.setReconnect(backoff);
        ConnectOptions to = options;
        to.port = server.Port();
        std::thread serving([&] {
            // One login more than there are delays: the first comes from connect(), the other five
            // from the reconnects.
            for (size_t login = 0; login <= c.delays.size(); ++login) {
                if (!server.Accept(10000)) return;
                server.Send("xinit 1a2B\r\n");
                server.ReadLine();
                server.Send("xauc 200:Welcome\r\n");
                std::this_thread::sleep_for(milliseconds(c.upForMs));
                server.CloseClient();
            }
        });
        ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, flaky.connect(to));
        EXPECT_TRUE(events.WaitForStatus(StatusKind::Connected, 200, c.delays.size() + 1));
        serving.join();
        flaky.close();
        std::vector<long long> delays;
        for (const StatusEvent& e : events.Statuses()) {
            if (e.kind == StatusKind::Reconnecting) delays.push_back(e.delay.count());
        }
        ASSERT_GE(delays.size(), c.delays.size()) << c.stableAfterMs;
        // The drop after the last login may add a sixth delay before close(), so only the first
        // five are compared.
        EXPECT_EQ(c.delays, std::vector<long long>(delays.begin(), delays.begin() + c.delays.size()))
            << c.stableAfterMs;
    }
}

TEST_F(ClientAtPeerTest, JitterVariesEachDelayWithinItsFraction) {
    ReconnectOptions backoff;
    // With the initial delay equal to the maximum, the base stays at 40 ms, and any difference
    // comes from the jitter: half of 40 either way gives 20 to 60.
    backoff.initialDelay = milliseconds(40);
    backoff.maxDelay = milliseconds(40);
    backoff.jitter = 0.5;
    client.setReconnect(backoff);
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    peer.CloseListener();
    peer.CloseClient();
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::Reconnecting, 0, 6));
    client.close();
    bool varied = false;
    for (const StatusEvent& e : recorder.Statuses()) {
        if (e.kind != StatusKind::Reconnecting) continue;
        EXPECT_GE(e.delay.count(), 20);
        EXPECT_LE(e.delay.count(), 60);
        // One delay other than 40 is enough; six are collected so that it is most unlikely for all
        // of them to land on 40.
        varied = varied || e.delay.count() != 40;
    }
    EXPECT_TRUE(varied);
}

TEST_F(ClientAtPeerTest, ARefusedReloginEndsTheRetries) {
    ReconnectOptions fast;
    fast.initialDelay = milliseconds(20);
    client.setReconnect(fast);
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    peer.CloseClient();
    ASSERT_TRUE(ServeLogin("xauc 402:Go away\r\n"));
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::GaveUp, -402));
    EXPECT_FALSE(client.connected());
    // No further attempt comes.
    EXPECT_FALSE(peer.Accept(300));
}

TEST_F(ClientAtPeerTest, ConnectInsideAHandlerStartsTheLoginOnTheLayersThread) {
    ReconnectOptions off;
    // With automatic reconnecting off, the second login can only come from the handler's own
    // connect().
    off.enabled = false;
    client.setReconnect(off);
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    std::atomic<int> fromHandler{0};
    // On the layer's thread connect() does not wait for the verdict: it returns kConnectStarted,
    // and the outcome arrives as the second Connected event.
    client.onChannelMessage([&](const ChannelMessage&) { fromHandler = client.connect(options); });
    peer.Send("ABCDagain\r\n");
    ASSERT_TRUE(ServeLogin());
    EXPECT_EQ(kConnectStarted, fromHandler.load());
    ASSERT_TRUE(recorder.WaitForStatus(StatusKind::Connected, 200, 2));
    EXPECT_TRUE(client.connected());
}

TEST_F(ClientAtPeerTest, DestroyingTheClientInsideItsHandlerIsSafe) {
    auto owned = std::make_unique<Client>();
    std::atomic<bool> destroyed{false};
    std::thread server([&] { ServeLogin(); });
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, owned->connect(options));
    server.join();
    owned->onChannelMessage([&](const ChannelMessage&) {
        // The Client is destroyed while its own handler runs. The next line still reads a capture,
        // so the function object has to outlive the Client that held it.
        owned.reset();
        destroyed = true;
    });
    peer.Send("ABCDbye\r\n");
    EXPECT_TRUE(peer.WaitForClose());
    // The peer can see the connection close before the handler reaches its last line, so the flag
    // gets a bounded wait of its own.
    for (int i = 0; i < 500 && !destroyed; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(destroyed);
}

TEST_F(ClientAtPeerTest, NoHandlerRunsAfterTheDestructorReturns) {
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> lateCall{false};
    auto owned = std::make_unique<Client>();
    owned->onChannelMessage([&](const ChannelMessage&) {
        if (destroyed) lateCall = true;
        ++calls;
        // At 1 ms or more for each message, the burst of 200 takes at least 200 ms, which leaves
        // time to destroy the client in the middle of it.
        std::this_thread::sleep_for(milliseconds(1));
    });
    std::thread server([&] { ServeLogin(); });
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, owned->connect(options));
    server.join();
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += "ABCDmessage " + std::to_string(i) + "\r\n";
    peer.Send(burst);
    for (int i = 0; i < 500 && calls < 5; ++i) std::this_thread::sleep_for(milliseconds(2));
    owned.reset();  // while messages are still being delivered
    destroyed = true;
    // Taken right after the destructor has returned; the count must be the same 100 ms later.
    const int atDestruction = calls;
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(atDestruction, calls.load());
    EXPECT_FALSE(lateCall);
    // Fewer than 200 calls prove that the destructor really interrupted the burst and did not come
    // after its end.
    EXPECT_LT(atDestruction, 200);
}

TEST_F(ClientAtPeerTest, AMovedFromClientIsClosed) {
    // The link goes over to the new object. The old one answers like a closed client and holds no
    // link, so its calls must not reach for one.
    Client moved(std::move(client));
    EXPECT_EQ(kClosed, client.publish("AB", "x"));
    EXPECT_EQ(kClosed, client.connect(options));
    EXPECT_EQ(nullptr, client.link());
    ASSERT_NE(nullptr, moved.link());
    EXPECT_STREQ("1.0.9", moved.link()->GetVersion());
}

}  // namespace
}  // namespace testing
}  // namespace nuvix
