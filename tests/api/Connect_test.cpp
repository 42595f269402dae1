// Connect, the receive thread and Disconnect through the public interface,
// end to end against a scripted server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "api/CNuvix15SELink.h"
#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ServerScript.h"
#include "tests/support/TinyProxy.h"

namespace nuvix {
namespace testing {
namespace {

constexpr const char* kToken = "1a2B";

class ConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Some runtimes (the thread sanitizer's among them) start a helper
        // thread of their own with the first thread a process makes; start
        // and end one here so thread counts taken by the tests are stable.
        std::thread([] {}).join();
        ASSERT_TRUE(CreateNuvix15SELink(&link));
        ASSERT_TRUE(link->Advise(&listener, &cookie));
        // Shorten the receive loop's wait so ends are noticed quickly.
        static_cast<CNuvix15SELink*>(link)->EnsureConnection().receiveWaitMs = 200;
    }
    void TearDown() override {
        if (link != nullptr) link->Release();
    }
    CNuvix15SELink& Link() { return *static_cast<CNuvix15SELink*>(link); }

    // Logs in; the server side runs on its own thread and is joined before
    // returning, so the peer is free for the test afterwards.
    int Connect(const char* token = kToken) {
        std::thread server([&] { ServeLogin(peer, token); });
        const int result = link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "user", "app", "v1", "secret");
        server.join();
        return result;
    }

    ScriptedPeer peer;
    RecordingListener listener;
    INuvix15SELink* link = nullptr;
    int cookie = 0;
};

TEST_F(ConnectTest, VerdictAndPushedMessagesReachTheListener) {
    ASSERT_EQ(1, Connect());
    EXPECT_TRUE(Link().ReceiveThreadRunning());
    peer.Send("xauc 200:Welcome\r\nABCDhello\r\n");
    ASSERT_TRUE(listener.WaitForChannels(1));
    ASSERT_TRUE(listener.WaitForStatuses(1));
    EXPECT_EQ(200, listener.Statuses()[0].code);
    EXPECT_EQ("Welcome", listener.Statuses()[0].text);
    const ChannelEvent message = listener.Channels()[0];
    EXPECT_EQ("ABCD", message.code);
    EXPECT_EQ(4, message.codeLength);
    EXPECT_FALSE(message.hasName);
    EXPECT_EQ("hello", message.data);
    EXPECT_TRUE(message.zeroAfterData);
}

TEST_F(ConnectTest, RefusedLoginIsReportedNegated) {
    ASSERT_EQ(1, Connect());
    peer.Send("xauc 401\r\n");
    ASSERT_TRUE(listener.WaitForStatuses(1));
    EXPECT_EQ(-401, listener.Statuses()[0].code);
    EXPECT_FALSE(listener.Statuses()[0].hasText);
}

TEST_F(ConnectTest, AcknowledgementRequestIsAnsweredByteForByte) {
    ASSERT_EQ(1, Connect());
    // '%', flags with 0x10, two bytes, byte 4 with 0x40, nine filler bytes,
    // five echoed bytes, lengths 2 and 1 (+32), three echoed bytes.
    std::string request = "%\x10zz\x40" "fffffffff" "ABCDE" "\x22\x21" "xyz" "\r\n";
    peer.Send(Scrambled(request, ComputeScrambleSeed(kToken)));
    const std::string reply = Unscrambled(peer.ReadLine(), ComputeScrambleSeed(kToken));
    EXPECT_EQ(std::string("x$ja") + "ABCDE" + "\x22\x21" + "xyz" + "\r\n", reply);
}

TEST_F(ConnectTest, LostConnectionIsReportedOnce) {
    ASSERT_EQ(1, Connect());
    peer.CloseClient();
    ASSERT_TRUE(listener.WaitForStatuses(1));
    ASSERT_TRUE(listener.WaitUntil([&] { return !Link().ReceiveThreadRunning(); }));
    EXPECT_FALSE(Link().ReceiveThreadRunning());
    const auto statuses = listener.Statuses();
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(NUVIX_CONNECTION_LOST, statuses[0].code);
    EXPECT_EQ("Connection Lost", statuses[0].text);
}

TEST_F(ConnectTest, DisconnectSendsQuitAndReportsNothing) {
    ASSERT_EQ(1, Connect());
    EXPECT_NE(0, link->Disconnect());
    EXPECT_EQ("xquit\r\n", peer.ReadUntilClosed());
    ASSERT_EQ(1, SettlesAt([&] { return Link().ReceiveThreadRunning() ? 0 : 1; }, 1));
    EXPECT_TRUE(listener.Statuses().empty());
}

TEST_F(ConnectTest, FailedConnectStartsNoThread) {
    peer.CloseListener();
    EXPECT_EQ(NUVIX_CONNECT_FAILED, link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "u", "a", "v", "p"));
    EXPECT_FALSE(Link().ReceiveThreadRunning());
    ASSERT_EQ(1u, listener.Statuses().size());
    EXPECT_EQ(NUVIX_CONNECT_FAILED, listener.Statuses()[0].code);
    EXPECT_FALSE(listener.Statuses()[0].hasText);
}

TEST_F(ConnectTest, ConnectWhileConnectedQuitsTheOldConnectionFirst) {
    ASSERT_EQ(1, Connect());
    std::string old;
    std::thread server([&] {
        // The old connection ends before the new one is accepted.
        old = peer.ReadUntilClosed();
        ServeLogin(peer, "7");
    });
    EXPECT_EQ(1, link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "user", "app", "v1", "secret"));
    server.join();
    EXPECT_EQ("xquit\r\n", old);
    EXPECT_STREQ("7", Link().EnsureConnection().initToken);
    EXPECT_TRUE(listener.Statuses().empty());
}

TEST_F(ConnectTest, RepeatedCyclesLeaveNoThreadOrDescriptorBehind) {
    const int descriptors = OpenDescriptors();
    const int threads = RunningThreads();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(1, Connect()) << "cycle " << i;
        EXPECT_NE(0, link->Disconnect());
        peer.ReadUntilClosed();
        peer.CloseClient();
    }
    ASSERT_EQ(1, Connect());
    link->Release();
    link = nullptr;
    peer.CloseClient();
    EXPECT_EQ(descriptors, SettlesAt(OpenDescriptors, descriptors));
    EXPECT_EQ(threads, SettlesAt(RunningThreads, threads));
    EXPECT_TRUE(listener.Statuses().empty());
}

// --- calls from inside a callback, on the receive thread ---

TEST_F(ConnectTest, DisconnectFromACallbackEndsTheConnectionQuietly) {
    listener.onStatus = [&](const StatusEvent& event) {
        if (event.code == 200) link->Disconnect();
    };
    ASSERT_EQ(1, Connect());
    peer.Send("xauc 200\r\n");
    EXPECT_EQ("xquit\r\n", peer.ReadUntilClosed());
    ASSERT_EQ(1, SettlesAt([&] { return Link().ReceiveThreadRunning() ? 0 : 1; }, 1));
    ASSERT_EQ(1u, listener.Statuses().size());
}

// The common listener pattern "on -100, connect again": the Connect made in
// the callback runs once the callback and the old loop have ended, on the
// receive thread; the callback's Connect returns 0 (queued).
TEST_F(ConnectTest, ConnectFromACallbackRunsOnceTheLoopHasEnded) {
    std::atomic<int> inner{1};
    listener.onStatus = [&](const StatusEvent& event) {
        if (event.code == NUVIX_CONNECTION_LOST) {
            inner = link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "user", "app", "v2", "secret");
        }
    };
    ASSERT_EQ(1, Connect());
    peer.CloseClient();
    EXPECT_EQ(ExpectedLogin("7", "user", "app", "v2", "secret"), ServeLogin(peer, "7"));
    EXPECT_EQ(0, inner.load());
    peer.Send("xauc 200\r\n");
    ASSERT_TRUE(listener.WaitForStatuses(2));
    EXPECT_EQ(NUVIX_CONNECTION_LOST, listener.Statuses()[0].code);
    EXPECT_EQ(200, listener.Statuses()[1].code);
    EXPECT_TRUE(Link().ReceiveThreadRunning());
    peer.Send("ABCDagain\r\n");
    EXPECT_TRUE(listener.WaitForChannels(1));
}

TEST_F(ConnectTest, ConnectFromACallbackReplacesTheRunningConnection) {
    std::atomic<int> inner{1};
    listener.onStatus = [&](const StatusEvent& event) {
        if (event.code == 200) inner = link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "u", "a", "v", "p");
    };
    ASSERT_EQ(1, Connect());
    peer.Send("xauc 200\r\nABCDlost with the old connection\r\n");
    EXPECT_EQ("xquit\r\n", peer.ReadUntilClosed());
    EXPECT_EQ(ExpectedLogin("7", "u", "a", "v", "p"), ServeLogin(peer, "7"));
    EXPECT_EQ(0, inner.load());
    peer.Send("ABCDnew\r\n");
    ASSERT_TRUE(listener.WaitForChannels(1));
    EXPECT_EQ("new", listener.Channels()[0].data);
    EXPECT_EQ(1u, listener.Statuses().size());  // no loss reported: the end was asked for
}

TEST_F(ConnectTest, VerdictInTheInitChunkComesFirstAndItsCallbackIsOnTheReceiveThread) {
    // The verdict arrives with the init line, so its callback can come
    // before Connect has even returned; a Connect made from it must still be
    // recognised as a call from the receive thread and queued (rather than
    // waiting for the thread it runs on).
    std::atomic<int> inner{1};
    listener.onStatus = [&](const StatusEvent& event) {
        if (event.code == 200) inner = link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "u", "a", "v", "p");
    };
    std::thread server([&] {
        ASSERT_TRUE(peer.Accept());
        peer.Send(std::string("xinit ") + kToken + "\r\nxauc 200\r\n");
        peer.ReadLine();
    });
    ASSERT_EQ(1, link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "user", "app", "v1", "secret"));
    server.join();
    // Nothing more is sent: the verdict is handled without waiting for
    // further bytes (no "Authorization timeout" comes before it).
    ASSERT_TRUE(listener.WaitForStatuses(1));
    EXPECT_EQ(200, listener.Statuses()[0].code);
    EXPECT_EQ("xquit\r\n", peer.ReadUntilClosed());
    EXPECT_EQ(ExpectedLogin("7", "u", "a", "v", "p"), ServeLogin(peer, "7"));
    EXPECT_EQ(0, inner.load());
}

// A listener that answers every failure with another Connect: each runs
// after the callback that asked for it, so callbacks never nest (no
// recursion, whatever the number of tries).
TEST_F(ConnectTest, ReconnectingOnEveryFailureDoesNotRecurse) {
    ScriptedPeer closed;
    const int closedPort = closed.Port();
    closed.CloseListener();
    std::atomic<int> depth{0};
    std::atomic<int> deepest{0};
    std::atomic<int> tries{0};
    listener.onStatus = [&](const StatusEvent& event) {
        const int now = ++depth;
        if (now > deepest) deepest = now;
        if ((event.code == NUVIX_CONNECTION_LOST || event.code == NUVIX_CONNECT_FAILED) && ++tries <= 20) {
            link->Connect("127.0.0.1", closedPort, nullptr, 0, "u", "a", "v", "p");
        }
        --depth;
    };
    ASSERT_EQ(1, Connect());
    peer.CloseClient();
    ASSERT_TRUE(listener.WaitForStatuses(21));
    EXPECT_EQ(1, deepest.load());
    EXPECT_EQ(1, SettlesAt([&] { return Link().ReceiveThreadRunning() ? 0 : 1; }, 1));
    EXPECT_EQ(21u, listener.Statuses().size());
}

// Release joins a receive thread that keeps reconnecting, and nothing is
// left behind.
TEST_F(ConnectTest, ReleaseEndsAListenerThatReconnectsForever) {
    ScriptedPeer closed;
    const int closedPort = closed.Port();
    closed.CloseListener();
    const int threads = RunningThreads();
    INuvix15SELink* const target = link;
    listener.onStatus = [target, closedPort](const StatusEvent&) {
        target->Connect("127.0.0.1", closedPort, nullptr, 0, "u", "a", "v", "p");
    };
    ASSERT_EQ(1, Connect());
    peer.CloseClient();
    ASSERT_TRUE(listener.WaitForStatuses(5));
    link = nullptr;
    target->Release();
    EXPECT_EQ(threads, SettlesAt(RunningThreads, threads));
}

// While a Connect of an application thread waits for the old receive thread,
// a callback on that thread may still call into the link: no lock the
// callback needs is held during the wait. Its Connect is refused (the link
// is already being reconnected), without a report.
TEST_F(ConnectTest, CallbackOfTheOldThreadDuringAReconnectIsNotBlocked) {
    std::promise<void> reconnecting;
    std::shared_future<void> reconnectingFuture = reconnecting.get_future().share();
    std::atomic<int> inner{1};
    listener.onChannel = [&](const ChannelEvent&) {
        reconnectingFuture.wait_for(std::chrono::seconds(5));
        inner = link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "u", "a", "v", "p");
    };
    ASSERT_EQ(1, Connect());
    peer.Send("ABCDhold\r\n");
    ASSERT_TRUE(listener.WaitForChannels(1));
    std::future<int> outer = std::async(std::launch::async, [&] {
        return link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "user", "app", "v1", "secret");
    });
    EXPECT_EQ("xquit\r\n", peer.ReadUntilClosed());  // the outer Connect has quit the old connection
    reconnecting.set_value();
    ServeLogin(peer, "7");
    ASSERT_EQ(std::future_status::ready, outer.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(1, outer.get());
    EXPECT_EQ(NUVIX_CONNECT_FAILED, inner.load());
    EXPECT_TRUE(listener.Statuses().empty());
}

TEST_F(ConnectTest, LastReleaseFromACallbackEndsEverythingWithoutDeadlock) {
    const int threads = RunningThreads();
    listener.onChannel = [&](const ChannelEvent&) {
        INuvix15SELink* last = link;
        link = nullptr;
        last->Release();
    };
    ASSERT_EQ(1, Connect());
    // Two messages in one chunk: the second must not reach the listener
    // after the last reference went.
    peer.Send("ABCDfirst\r\nABCDsecond\r\n");
    EXPECT_EQ("xquit\r\n", peer.ReadUntilClosed());
    EXPECT_EQ(threads, SettlesAt(RunningThreads, threads));
    EXPECT_EQ(1u, listener.Channels().size());
    EXPECT_TRUE(listener.Statuses().empty());
}

// --- Disconnect while Connect is in progress ---

// A Disconnect that comes during the TCP connect of Connect ends that
// attempt: Connect fails, and nothing stays logged in, even when the connect
// would go through later.
TEST_F(ConnectTest, DisconnectDuringTheTcpConnectEndsTheAttempt) {
    for (const bool viaProxy : {false, true}) {
        SCOPED_TRACE(viaProxy ? "through a proxy" : "direct");
        ScriptedPeer stalled(0);
        if (!stalled.StallConnects()) GTEST_SKIP() << "connects to a full listen queue do not hang here";
        std::future<int> connect = std::async(std::launch::async, [&] {
            return viaProxy ? link->Connect("127.0.0.1", 1, "127.0.0.1", stalled.Port(), "u", "a", "v", "p")
                            : link->Connect("127.0.0.1", stalled.Port(), nullptr, 0, "u", "a", "v", "p");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the connect
        EXPECT_NE(0, link->Disconnect());
        const bool ended = connect.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        // Let a connect that still hangs go through, and play the server.
        stalled.ReleaseConnects();
        std::string afterAccept;
        if (stalled.Accept(1200)) {
            stalled.Send(viaProxy ? "HTTP/1.0 200 OK\r\n\r\nxinit 1\r\n" : "xinit 1\r\n");
            afterAccept = stalled.ReadUntilClosed(1000);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(viaProxy ? NUVIX_PROXY_FAILED : NUVIX_CONNECT_FAILED, connect.get());
        EXPECT_EQ(std::string::npos, afterAccept.find("xlogin")) << afterAccept;
        EXPECT_FALSE(Link().ReceiveThreadRunning());
    }
}

// --- the last reference released inside a callback on the calling thread ---

// Failures of Connect and of the subject subscriptions are reported on the
// calling thread. A listener that releases the last reference there must not
// free the link under the operation that is still running.
TEST(LastReleaseInACallback, WaitsForTheOperationThatMadeTheCallback) {
    ScriptedPeer closed;
    const int closedPort = closed.Port();
    closed.CloseListener();
    const std::string tooLong(300, 's');
    struct Case {
        const char* what;
        std::function<int(INuvix15SELink*)> operation;
        int result;
        int reported;
    };
    const Case cases[] = {
        {"Connect, no server", [&](INuvix15SELink* l) { return l->Connect("127.0.0.1", closedPort, nullptr, 0, "u", "a", "v", "p"); },
         NUVIX_CONNECT_FAILED, NUVIX_CONNECT_FAILED},
        {"Connect, a bad login word", [&](INuvix15SELink* l) { return l->Connect("127.0.0.1", closedPort, nullptr, 0, "u\r", "a", "v", "p"); },
         NUVIX_CONNECT_FAILED, NUVIX_CONNECT_FAILED},
        {"Connect, no proxy", [&](INuvix15SELink* l) { return l->Connect("127.0.0.1", 1, "127.0.0.1", closedPort, "u", "a", "v", "p"); },
         NUVIX_PROXY_FAILED, NUVIX_PROXY_FAILED},
        {"SubscribeSubjects", [&](INuvix15SELink* l) { return l->SubscribeSubjects((tooLong + ",news").c_str()); },
         0, NUVIX_INVALID_SUBJECT},
        {"UnsubscribeSubjects", [&](INuvix15SELink* l) { return l->UnsubscribeSubjects((tooLong + ",news").c_str()); },
         0, NUVIX_INVALID_SUBJECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingListener listener;
        INuvix15SELink* link = nullptr;
        ASSERT_TRUE(CreateNuvix15SELink(&link));
        int cookie = 0;
        ASSERT_TRUE(link->Advise(&listener, &cookie));
        INuvix15SELink* owned = link;
        listener.onStatus = [&](const StatusEvent&) {
            if (owned != nullptr) {
                INuvix15SELink* last = owned;
                owned = nullptr;
                last->Release();
            }
        };
        EXPECT_EQ(c.result, c.operation(link));
        EXPECT_EQ(nullptr, owned);
        ASSERT_EQ(1u, listener.Statuses().size());  // nothing reaches the listener after the last Release
        EXPECT_EQ(c.reported, listener.Statuses()[0].code);
    }
}

// --- through a real HTTP proxy ---

TEST_F(ConnectTest, LogsInThroughARealHttpProxy) {
    TinyProxy proxy(peer.Port());
    if (!proxy.Running()) GTEST_SKIP() << proxy.Problem();
    std::string login;
    std::thread server([&] { login = ServeLogin(peer, kToken); });
    const int result = link->Connect("127.0.0.1", peer.Port(), "127.0.0.1", proxy.Port(), "user", "app", "v1", "secret");
    server.join();
    ASSERT_EQ(1, result);
    EXPECT_EQ(ExpectedLogin(kToken, "user", "app", "v1", "secret"), login);
    peer.Send("xauc 200\r\n");
    ASSERT_TRUE(listener.WaitForStatuses(1));
    EXPECT_EQ(200, listener.Statuses()[0].code);
}

}  // namespace
}  // namespace testing
}  // namespace nuvix
