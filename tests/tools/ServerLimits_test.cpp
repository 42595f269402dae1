// The reference server under clients that misbehave, through bare sockets:
// a subscriber that stops reading, lines longer than a receiver can take, a
// client that never logs in, password guessing, and users from a file.
// The waits are shortened through the server's settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/tools/BareClient.h"
#include "tests/tools/RunningServer.h"
#include "tools/server/ReferenceServer.h"

namespace nuvix {
namespace {

using testing::BareClient;
using testing::RunningServer;

server::ServerSettings FastSettings() {
    server::ServerSettings settings;
    settings.port = 0;
    settings.loginVerdictDelayMs = 50;
    return settings;
}

constexpr const char* kPassword = "limits-password";
const std::string kChannel("AB\0\0", 4);  // the code of the channel "AB"

// A channel line of channel AB carrying text.
std::string ChannelLine(const std::string& text) { return kChannel + text + "\r\n"; }

class ServerLimits : public ::testing::Test {
protected:
    void Start(server::ServerSettings settings = FastSettings()) {
        server_ = std::make_unique<RunningServer>(server::UserTable::SingleUser(kPassword), settings, nullptr, &log_);
        ASSERT_GT(server_->Port(), 0);
    }
    // A logged-in client subscribed to channel AB.
    std::unique_ptr<BareClient> Subscriber(int receiveBuffer = 0) {
        auto client = std::make_unique<BareClient>(server_->Port(), receiveBuffer);
        EXPECT_EQ(client->LogIn("demo", kPassword), "xauc 200:Welcome\r\n");
        EXPECT_TRUE(client->Send("xsub \"AB\r\n"));
        EXPECT_EQ(client->ReadLine(), "xmg 600 \"AB\r\n");
        return client;
    }
    std::unique_ptr<BareClient> Publisher() {
        auto client = std::make_unique<BareClient>(server_->Port());
        EXPECT_EQ(client->LogIn("demo", kPassword), "xauc 200:Welcome\r\n");
        return client;
    }

    testing::LogCollector log_;  // outlives the server, which writes to it
    std::unique_ptr<RunningServer> server_;
};

// What a client that stopped reading gets once it reads again: whole lines
// and a plain end, or a reset when the rest of a begun line could not go
// out in time. Never a stream that ends in a cut line.
void ExpectNoCutLine(BareClient& client, const std::string& what) {
    const std::string rest = client.ReadToEnd();
    EXPECT_TRUE(rest.empty() || rest.back() == '\n' || client.WasReset())
        << what << ": the stream ends in a cut line of " << rest.size() - rest.rfind('\n') - 1 << " bytes";
}

// About size bytes of channel lines of lineBytes each, for AB.
std::string Burst(size_t size, size_t lineBytes = 1000) {
    const std::string line = ChannelLine(std::string(lineBytes - 6, 'q'));
    std::string burst;
    while (burst.size() < size) burst += line;
    return burst;
}

TEST_F(ServerLimits, SubscriberThatStopsReadingIsDroppedWhileAnotherGetsEveryMessageInOrder) {
    server::ServerSettings settings = FastSettings();
    settings.maxQueueBytes = 256 * 1024;
    Start(settings);
    auto stalled = Subscriber(4096);  // never reads again
    auto reader = Subscriber();
    auto publisher = Publisher();

    // About 5 MB: far more than the stalled client's socket buffers and its
    // queue bound can hold. The reader keeps up on its own thread, and the
    // publisher waits for it now and then, so that only the stalled client
    // falls behind.
    constexpr int kMessages = 50000;
    auto text = [](int i) {
        char number[16];
        std::snprintf(number, sizeof number, "%08d", i);
        return "message " + std::string(number) + std::string(80, 'm');
    };
    std::atomic<int> inOrder{0};
    std::string wrong;
    std::thread reading([&] {
        for (int expected = 0; expected < kMessages; ++expected) {
            const std::string line = reader->ReadLine();
            if (line != ChannelLine(text(expected))) {
                wrong = line;
                return;
            }
            ++inOrder;
        }
    });
    std::string batch;
    for (int i = 0; i < kMessages; ++i) {
        batch += ChannelLine(text(i));
        if (batch.size() < 16000 && i + 1 < kMessages) continue;
        ASSERT_TRUE(publisher->Send(batch));
        batch.clear();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (inOrder < i - 1000 && wrong.empty() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    reading.join();
    EXPECT_EQ(inOrder, kMessages) << "then came: " << wrong.substr(0, 40);
    // The stalled subscriber was cut off: after what its buffers held, the
    // connection ends.
    EXPECT_TRUE(stalled->EndsWithin(2000));
    // The publisher was never held up and is still served.
    ASSERT_TRUE(publisher->Send("xpin\r\n"));
    EXPECT_EQ(publisher->ReadLine(), "xpon\r\n");
}

// A burst written at once is read in several reads within a turn and in
// later turns; lines of varying lengths fall across every read boundary,
// and each arrives whole, once and in order.
TEST_F(ServerLimits, BurstLargerThanManyReadsArrivesWholeAndInOrder) {
    Start();
    auto reader = Subscriber();
    auto publisher = Publisher();
    constexpr int kMessages = 12000;  // about 1.3 MB
    auto text = [](int i) {
        char number[16];
        std::snprintf(number, sizeof number, "%08d", i);
        return "burst " + std::string(number) + std::string(static_cast<size_t>(60 + (i * 37) % 97), 'b');
    };
    std::string burst;
    for (int i = 0; i < kMessages; ++i) burst += ChannelLine(text(i));
    int inOrder = 0;
    std::string wrong;
    std::thread reading([&] {
        for (; inOrder < kMessages; ++inOrder) {
            const std::string line = reader->ReadLine();
            if (line != ChannelLine(text(inOrder))) {
                wrong = line;
                return;
            }
        }
    });
    ASSERT_TRUE(publisher->Send(burst));
    reading.join();
    EXPECT_EQ(inOrder, kMessages) << "then came: " << wrong.substr(0, 40);
    ASSERT_TRUE(publisher->Send("xpin\r\n"));
    EXPECT_EQ(publisher->ReadLine(), "xpon\r\n");
}

// A subscriber that reads, but slowly, falls far behind: the server holds
// megabytes for it and writes them out piece by piece as the socket takes
// them, moving the unsent rest to the front of its buffer again and again.
// Every byte must still arrive, in order.
TEST_F(ServerLimits, SlowButReadingSubscriberReceivesALongStreamByteForByte) {
    server::ServerSettings settings = FastSettings();
    settings.maxQueueBytes = 64u << 20;
    settings.drainTimeoutMs = 120000;
    Start(settings);
    auto slow = Subscriber(8192);
    auto publisher = Publisher();

    // About 4 MB in lines of varying length and content, none of them alike.
    constexpr int kMessages = 40000;
    auto text = [](int i) {
        std::string line = std::to_string(i) + ':';
        const int length = 20 + (i * 37) % 180;
        for (int j = 0; j < length; ++j) line += static_cast<char>('!' + (i * 31 + j * 7) % 94);
        return line;
    };
    std::string batch;
    for (int i = 0; i < kMessages; ++i) {
        batch += ChannelLine(text(i));
        if (batch.size() < 65536 && i + 1 < kMessages) continue;
        ASSERT_TRUE(publisher->Send(batch));
        batch.clear();
    }
    // The round trip: the server has taken every line by now.
    ASSERT_TRUE(publisher->Send("xpin\r\n"));
    ASSERT_EQ(publisher->ReadLine(), "xpon\r\n");

    int received = 0;
    for (; received < kMessages; ++received) {
        const std::string line = slow->ReadLine(10000);
        if (line != ChannelLine(text(received))) {
            ADD_FAILURE() << "message " << received << " arrived as " << line.substr(0, 60);
            break;
        }
        // A short pause now and then keeps the reader behind.
        if (received % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(received, kMessages);
}

// A subscriber whose queue stays within its bound but does not drain is
// dropped when it has waited too long.
TEST_F(ServerLimits, SubscriberWhoseQueueDoesNotDrainIsDroppedInTime) {
    server::ServerSettings settings = FastSettings();
    settings.drainTimeoutMs = 300;
    settings.maxQueueBytes = 64u << 20;
    Start(settings);
    auto stalled = Subscriber(4096);
    auto publisher = Publisher();
    const std::string line = ChannelLine(std::string(1000, 'q'));
    std::string burst;
    // More than the socket buffers of both ends hold, less than the bound.
    while (burst.size() < 12000000) burst += line;
    ASSERT_TRUE(publisher->Send(burst));
    // Not a byte read meanwhile (reading would drain the queue).
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(stalled->EndsWithin(3000));
    ASSERT_TRUE(publisher->Send("xpin\r\n"));
    EXPECT_EQ(publisher->ReadLine(), "xpon\r\n");
}

// A silent client is pinged; one that answers stays, one that does not is
// dropped.
TEST_F(ServerLimits, SilentClientsArePingedAndDeadOnesDropped) {
    server::ServerSettings settings = FastSettings();
    settings.pingAfterMs = 150;
    settings.deadAfterMs = 600;
    Start(settings);
    auto answering = Publisher();
    auto dead = Publisher();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(answering->ReadLine(2000), "xpin\r\n") << round;
        ASSERT_TRUE(answering->Send("xpon\r\n"));
    }
    EXPECT_EQ(dead->ReadLine(2000), "xpin\r\n");
    EXPECT_TRUE(dead->ClosedByServer(2000));
    ASSERT_TRUE(answering->Send("xpin\r\n"));
    std::string line;
    do {
        line = answering->ReadLine(2000);
    } while (line == "xpin\r\n");
    EXPECT_EQ(line, "xpon\r\n");
}

// Lines up to the receivers' buffer size are relayed; a longer line is
// not: its sender is told and dropped, and nothing of it reaches anyone.
TEST_F(ServerLimits, LineLongerThanAReceiverCanTakeIsNotRelayed) {
    Start();
    auto subscriber = Subscriber();
    const struct {
        size_t lineBytes;
        bool relayed;
    } cases[] = {{16384, true}, {16385, false}, {20000, false}};
    for (const auto& c : cases) {
        auto publisher = Publisher();
        const std::string line = ChannelLine(std::string(c.lineBytes - 6, 'y'));
        ASSERT_TRUE(publisher->Send(line));
        if (c.relayed) {
            EXPECT_EQ(subscriber->ReadLine(), line) << c.lineBytes;
            continue;
        }
        EXPECT_EQ(publisher->ReadLine(), "xfor line-too-long\r\n") << c.lineBytes;
        EXPECT_TRUE(publisher->ClosedByServer()) << c.lineBytes;
        // The next line the subscriber sees is a later, short one.
        auto next = Publisher();
        ASSERT_TRUE(next->Send(ChannelLine("after")));
        EXPECT_EQ(subscriber->ReadLine(), ChannelLine("after")) << c.lineBytes;
    }
}

// Names echoed in "xmg " replies are cut, channel entries and subjects alike.
TEST_F(ServerLimits, NamesEchoedInRepliesAreCut) {
    Start();
    auto client = Publisher();
    const std::string name(1000, 'n');
    ASSERT_TRUE(client->Send("xsub \"" + name + "\r\n"));
    const std::string channelEcho = "\"" + name.substr(0, server::kMaxEchoedName - 1);
    EXPECT_EQ(client->ReadLine(), "xmg 601 " + channelEcho + "\r\n");
    ASSERT_TRUE(client->Send(testing::Scrambled("x$js " + name + "\r\n", client->Seed())));
    EXPECT_EQ(client->ReadLine(), "xmg 700 " + name.substr(0, server::kMaxEchoedName) + "\r\n");
}

TEST_F(ServerLimits, ClientThatNeverLogsInIsClosedAfterTheLimit) {
    server::ServerSettings settings = FastSettings();
    settings.loginTimeoutMs = 300;
    Start(settings);
    BareClient idle(server_->Port());
    ASSERT_EQ(idle.ReadLine().compare(0, 6, "xinit "), 0);
    // Keep-alive lines do not count as a login.
    ASSERT_TRUE(idle.Send("xpin\r\n"));
    EXPECT_EQ(idle.ReadLine(), "xpon\r\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // A client that logged in in time stays.
    auto subscriber = Subscriber();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(subscriber->Send("xpin\r\n"));
    EXPECT_EQ(subscriber->ReadLine(), "xpon\r\n");
}

TEST_F(ServerLimits, BeforeTheLoginOnlyLoginAndKeepAliveLinesAreTaken) {
    Start();
    auto subscriber = Subscriber();
    BareClient early(server_->Port());
    ASSERT_EQ(early.ReadLine().compare(0, 6, "xinit "), 0);
    ASSERT_TRUE(early.Send("xsub \"AB\r\n" + ChannelLine("not logged in") + "xpin\r\n"));
    // No "xmg " for the subscription, nothing relayed: the ping is answered first.
    EXPECT_EQ(early.ReadLine(), "xpon\r\n");
    auto publisher = Publisher();
    ASSERT_TRUE(publisher->Send(ChannelLine("logged in")));
    EXPECT_EQ(subscriber->ReadLine(), ChannelLine("logged in"));
}

TEST_F(ServerLimits, ThreeWrongPasswordsCloseTheConnection) {
    Start();
    BareClient guesser(server_->Port());
    const std::string init = guesser.ReadLine();
    ASSERT_EQ(init.compare(0, 6, "xinit "), 0);
    const std::string token = init.substr(6, init.size() - 8);
    const int32_t seed = ComputeScrambleSeed(token.c_str());
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::string guess = "guess-" + std::to_string(attempt);
        ASSERT_TRUE(guesser.Send(testing::Scrambled(testing::ExpectedLogin(token, "demo", "t", "1", guess.c_str()), seed)));
        EXPECT_EQ(guesser.ReadLine(), "xauc 401:Login refused\r\n") << attempt;
    }
    EXPECT_TRUE(guesser.ClosedByServer());
    // Two failures and then the right password still log in.
    BareClient second(server_->Port());
    const std::string init2 = second.ReadLine();
    const std::string token2 = init2.substr(6, init2.size() - 8);
    const int32_t seed2 = ComputeScrambleSeed(token2.c_str());
    for (const char* password : {"wrong", "also wrong", kPassword}) {
        ASSERT_TRUE(second.Send(testing::Scrambled(testing::ExpectedLogin(token2, "demo", "t", "1", password), seed2)));
    }
    EXPECT_EQ(second.ReadLine(), "xauc 401:Login refused\r\n");
    EXPECT_EQ(second.ReadLine(), "xauc 401:Login refused\r\n");
    EXPECT_EQ(second.ReadLine(), "xauc 200:Welcome\r\n");
}

TEST_F(ServerLimits, EachClientGetsAFreshToken) {
    Start();
    BareClient first(server_->Port());
    BareClient second(server_->Port());
    const std::string a = first.ReadLine();
    const std::string b = second.ReadLine();
    ASSERT_EQ(a.compare(0, 6, "xinit "), 0);
    EXPECT_NE(a, b);
}

class UsersFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "nuvix-users-" + std::to_string(getpid()) + ".txt";
        std::ofstream(path_) << "# users of this test\n\nalice:alice-secret\nbob:b0b:with:colons\r\n";
    }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_;
};

TEST_F(UsersFile, UsersFromTheFileLogInAndOthersAreRefused) {
    server::UserTable users;
    std::string error;
    ASSERT_TRUE(users.Load(path_, &error)) << error;
    RunningServer running(std::move(users), FastSettings());
    ASSERT_GT(running.Port(), 0);
    const struct {
        const char* user;
        const char* password;
        const char* verdict;
    } cases[] = {
        {"alice", "alice-secret", "xauc 200:Welcome\r\n"},
        {"bob", "b0b:with:colons", "xauc 200:Welcome\r\n"},
        {"alice", "b0b:with:colons", "xauc 401:Login refused\r\n"},  // another user's password
        {"carol", "alice-secret", "xauc 401:Login refused\r\n"},     // no such user
        {"demo", "demo", "xauc 401:Login refused\r\n"},              // no demo user with a file
    };
    for (const auto& c : cases) {
        BareClient client(running.Port());
        EXPECT_EQ(client.LogIn(c.user, c.password), c.verdict) << c.user << " " << c.password;
    }
}

TEST_F(UsersFile, MalformedFileIsRefusedWithItsLine) {
    std::ofstream(path_) << "alice:ok\nno-colon-here\n";
    server::UserTable users;
    std::string error;
    EXPECT_FALSE(users.Load(path_, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_FALSE(users.Load(path_ + ".missing", &error));
}

// A dropped slow reader and a server that ends with a backlog both leave
// whole lines on the wire.
TEST_F(ServerLimits, DroppedSlowReaderNeverGetsACutLine) {
    server::ServerSettings settings = FastSettings();
    settings.maxQueueBytes = 256 * 1024;
    Start(settings);
    auto stalled = Subscriber(4096);
    auto publisher = Publisher();
    ASSERT_TRUE(publisher->Send(Burst(12000000, 1777)));
    ASSERT_TRUE(log_.WaitFor("(slow reader)")) << log_.All();
    ExpectNoCutLine(*stalled, "dropped");
}

TEST_F(ServerLimits, AtTheEndQueuedLinesGoOutWholeWithinTheBound) {
    server::ServerSettings settings = FastSettings();
    settings.closeFlushMs = 5000;  // long enough for a loaded machine to read it all
    settings.maxQueueBytes = 64u << 20;
    Start(settings);
    auto behind = Subscriber(4096);
    auto stuck = Subscriber(4096);  // never reads: its end comes after the bound
    auto publisher = Publisher();
    const std::string burst = Burst(12000000, 1777);
    ASSERT_TRUE(publisher->Send(burst + "xpin\r\n"));
    ASSERT_EQ(publisher->ReadLine(), "xpon\r\n");  // the burst is queued
    const auto start = std::chrono::steady_clock::now();
    std::thread stopping([&] { server_->Stop(); });
    // The client that reads gets every queued line, then a plain end.
    const std::string got = behind->ReadToEnd();
    stopping.join();
    EXPECT_EQ(got.size(), burst.size());
    EXPECT_FALSE(behind->WasReset());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ExpectNoCutLine(*stuck, "at the end");
}

// All queues together are bounded: past the bound the client furthest
// behind is dropped, the others keep everything.
TEST_F(ServerLimits, PastTheMemoryBoundTheLongestQueueIsDropped) {
    server::ServerSettings settings = FastSettings();
    settings.maxQueueBytes = 64u << 20;
    settings.drainTimeoutMs = 600000;
    settings.maxMemoryBytes = 2u << 20;
    Start(settings);
    auto stalled = Subscriber(4096);
    auto reader = Subscriber();
    auto publisher = Publisher();
    const std::string burst = Burst(6000000);
    std::string got;
    std::thread reading([&] {
        while (got.size() < burst.size()) {
            const std::string line = reader->ReadLine();
            if (line.empty()) return;
            got += line;
        }
    });
    for (size_t at = 0; at < burst.size(); at += 100000) ASSERT_TRUE(publisher->Send(burst.substr(at, 100000)));
    reading.join();
    EXPECT_EQ(got.size(), burst.size());
    EXPECT_TRUE(stalled->EndsWithin(5000));
    EXPECT_TRUE(log_.WaitFor("longest output queue")) << log_.All();
}

// The bytes of one client's subscription names are bounded; what does not
// fit is refused as an overflow, and an unsubscription makes room again.
TEST_F(ServerLimits, SubscriptionNamesAreBoundedInBytes) {
    server::ServerSettings settings = FastSettings();
    settings.maxSubscriptionBytes = 4096;
    Start(settings);
    auto client = Publisher();
    auto subject = [&](const char* command, char fill) {
        const std::string name(1020, fill);
        EXPECT_TRUE(client->Send(testing::Scrambled(std::string(command) + name + "\r\n", client->Seed())));
        const std::string reply = client->ReadLine();
        return reply.substr(0, 7);
    };
    for (char fill : {'a', 'b', 'c', 'd'}) EXPECT_EQ(subject("x$js ", fill), "xmg 700") << fill;
    EXPECT_EQ(subject("x$js ", 'e'), "xmg 702");
    EXPECT_EQ(subject("x$ju ", 'a'), "xmg 700");
    EXPECT_EQ(subject("x$js ", 'e'), "xmg 700");
    // Channels count too.
    ASSERT_TRUE(client->Send("xsub \"AB\r\n"));
    EXPECT_EQ(client->ReadLine(), "xmg 602 \"AB\r\n");
}

}  // namespace
}  // namespace nuvix
