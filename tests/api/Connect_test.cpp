// Connect, the receive thread and Disconnect through the public interface,
// end to end against a scripted server.
#include <gtest/gtest.h>

#include <atomic>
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

TEST_F(ConnectTest, ConnectFromACallbackIsRefused) {
    std::atomic<int> inner{0};
    listener.onStatus = [&](const StatusEvent& event) {
        if (event.code == 200) inner = link->Connect("127.0.0.1", peer.Port(), nullptr, 0, "u", "a", "v", "p");
    };
    ASSERT_EQ(1, Connect());
    peer.Send("xauc 200\r\n");
    ASSERT_TRUE(listener.WaitForStatuses(2));
    // The refusal's report arrives before the inner Connect returns.
    EXPECT_EQ(NUVIX_CONNECT_FAILED, SettlesAt([&] { return inner.load(); }, NUVIX_CONNECT_FAILED));
    EXPECT_EQ(NUVIX_CONNECT_FAILED, listener.Statuses()[1].code);
    // The running connection is untouched.
    peer.Send("ABCDstill here\r\n");
    EXPECT_TRUE(listener.WaitForChannels(1));
}

TEST_F(ConnectTest, VerdictInTheInitChunkComesFirstAndItsCallbackIsOnTheReceiveThread) {
    // The verdict arrives with the init line, so its callback can come
    // before Connect has even returned; a Connect made from it must still be
    // recognised as a call from the receive thread and refused (rather than
    // waiting for the thread it runs on).
    std::atomic<int> inner{0};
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
    ASSERT_TRUE(listener.WaitForStatuses(2));
    EXPECT_EQ(200, listener.Statuses()[0].code);
    EXPECT_EQ(NUVIX_CONNECT_FAILED, listener.Statuses()[1].code);
    EXPECT_EQ(NUVIX_CONNECT_FAILED, SettlesAt([&] { return inner.load(); }, NUVIX_CONNECT_FAILED));
    peer.Send("ABCDstill here\r\n");
    EXPECT_TRUE(listener.WaitForChannels(1));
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
