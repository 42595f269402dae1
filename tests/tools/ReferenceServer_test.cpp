// The library against the reference server, in-process, through the public
// interface only: the login is checked against the server's password, and
// two links exchange channel messages (short and in blocks) and subject
// messages with every byte intact. One test speaks to the server through a
// bare socket, line by line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/Nuvix15SE.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ServerScript.h"
#include "tests/tools/BareClient.h"
#include "tests/tools/RunningServer.h"
#include "tools/server/ReferenceServer.h"

namespace nuvix {
namespace {

using testing::BareClient;
using testing::RecordingListener;

constexpr const char* kPassword = "s3cret-of-this-test";

class ServerRig : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<testing::RunningServer>(kPassword);
        port_ = server_->Port();
        ASSERT_GT(port_, 0);
    }

    // A link logged in (or not) with the given password; null on failure.
    INuvix15SELink* Login(RecordingListener& listener, const char* password) {
        INuvix15SELink* link = nullptr;
        if (!CreateNuvix15SELink(&link)) return nullptr;
        int cookie = 0;
        link->Advise(&listener, &cookie);
        const int result = link->Connect("127.0.0.1", port_, nullptr, 0, "tester", "tests", "1", password);
        EXPECT_EQ(result, NUVIX_LOGIN_SENT);
        EXPECT_TRUE(listener.WaitForStatuses(1));
        return link;
    }
    static void End(INuvix15SELink* link) {
        link->Disconnect();
        link->Release();
    }

    std::unique_ptr<testing::RunningServer> server_;
    int port_ = -1;
};

TEST_F(ServerRig, LoginIsCheckedAgainstThePassword) {
    RecordingListener good;
    RecordingListener bad;
    INuvix15SELink* accepted = Login(good, kPassword);
    INuvix15SELink* refused = Login(bad, "not the password");
    ASSERT_NE(accepted, nullptr);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(good.Statuses()[0].code, 200);
    EXPECT_EQ(bad.Statuses()[0].code, -401);
    End(accepted);
    End(refused);
}

// What the library relies on from its peer, line by line: a greeting whose
// second word is a hexadecimal token, "xpon" for "xpin", an "xauc" verdict
// for the scrambled login, one "xmg " line with a result code and the name
// for each "xsub", "xunsub", "x$js" and "x$ju", and the end of the
// connection after "xquit".
TEST_F(ServerRig, AnswersEveryCommandLineOfAClient) {
    BareClient client(port_);
    ASSERT_TRUE(client.Connected());
    const std::string init = client.ReadLine();
    ASSERT_EQ(init.compare(0, 6, "xinit "), 0) << init;
    ASSERT_GE(init.size(), 9u) << init;
    const std::string token = init.substr(6, init.size() - 8);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << token;
    const int32_t seed = ComputeScrambleSeed(token.c_str());

    ASSERT_TRUE(client.Send("xpin\r\n"));
    EXPECT_EQ(client.ReadLine(), "xpon\r\n");

    const std::string login = testing::ExpectedLogin(token, "tester", "tests", "1", kPassword);
    ASSERT_TRUE(client.Send(testing::Scrambled(login, seed)));
    EXPECT_EQ(client.ReadLine(), "xauc 200:Welcome\r\n");

    const char* const exchanges[][2] = {
        {"xsub \"AB", "xmg 600 \"AB"},      // subscribed
        {"xsub \"AB", "xmg 603 \"AB"},      // already subscribed
        {"xunsub \"AB", "xmg 600 \"AB"},    // unsubscribed
        {"xunsub \"AB", "xmg 604 \"AB"},    // not subscribed
        {"xsub 0f", "xmg 600 0f"},          // hexadecimal digits, case-blind:
        {"xsub 0F", "xmg 603 0F"},          // the same code
        {"xsub +f", "xmg 601 +f"},          // hexadecimal digits and nothing else
        {"xsub  f", "xmg 601  f"},
        {"xsub 4G", "xmg 601 4G"},
        {"x$js %Tnews", "xmg 700 %Tnews"},
        {"x$js %Tnews", "xmg 703 %Tnews"},
        {"x$ju %Tnews", "xmg 700 %Tnews"},
        {"x$ju %Tnews", "xmg 704 %Tnews"},
    };
    for (const auto& exchange : exchanges) {
        const std::string line = std::string(exchange[0]) + "\r\n";
        // The subject commands travel scrambled, the channel commands plain.
        ASSERT_TRUE(client.Send(line[1] == '$' ? testing::Scrambled(line, seed) : line));
        EXPECT_EQ(client.ReadLine(), std::string(exchange[1]) + "\r\n") << exchange[0];
    }

    ASSERT_TRUE(client.Send("xquit\r\n"));
    EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(ServerRig, MessagesTravelBetweenTwoLinksByteForByte) {
    RecordingListener subscriberEvents;
    RecordingListener publisherEvents;
    INuvix15SELink* subscriber = Login(subscriberEvents, kPassword);
    INuvix15SELink* publisher = Login(publisherEvents, kPassword);
    ASSERT_NE(subscriber, nullptr);
    ASSERT_NE(publisher, nullptr);
    ASSERT_EQ(subscriberEvents.Statuses()[0].code, 200);

    subscriber->SubscribeChannels("AB");
    subscriber->SubscribeSubjects("news");
    // Both subscriptions are answered before anything is published.
    ASSERT_TRUE(subscriberEvents.WaitForStatuses(3));

    std::string everyByte;
    for (int round = 0; round < 12; ++round) {
        for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(everyByte.data());
    const int length = static_cast<int>(everyByte.size());
    publisher->SetBlockDelay(10);
    EXPECT_EQ(publisher->PublishChannelMessage("AB", nullptr, reinterpret_cast<const unsigned char*>("hello"), 5), 5);
    EXPECT_EQ(publisher->PublishChannelMessage("AB", "all", bytes, length), length);
    EXPECT_EQ(publisher->PublishSubjectMessage("news", bytes, length), length);

    ASSERT_TRUE(subscriberEvents.WaitForChannels(2));
    ASSERT_TRUE(subscriberEvents.WaitForSubjects(1));
    const auto channels = subscriberEvents.Channels();
    EXPECT_EQ(channels[0].data, "hello");
    EXPECT_FALSE(channels[0].hasName);
    EXPECT_EQ(channels[1].name, "all");
    EXPECT_EQ(channels[1].data, everyByte);
    EXPECT_TRUE(channels[1].zeroAfterData);
    const auto subjects = subscriberEvents.Subjects();
    EXPECT_EQ(subjects[0].subject, "news");
    EXPECT_EQ(subjects[0].data, everyByte);
    End(publisher);
    End(subscriber);
}

// One link used from several application threads at once while another
// thread connects and disconnects it again and again: every call returns,
// nothing is torn (the sanitizer builds watch for races and lifetime
// faults), and the link still works once the storm is over.
TEST_F(ServerRig, OneLinkSurvivesConcurrentUseAcrossReconnects) {
    RecordingListener events;
    INuvix15SELink* link = nullptr;
    ASSERT_TRUE(CreateNuvix15SELink(&link));
    int cookie = 0;
    link->Advise(&events, &cookie);
    link->SetBlockDelay(10);
    ASSERT_EQ(link->Connect("127.0.0.1", port_, nullptr, 0, "tester", "tests", "1", kPassword), NUVIX_LOGIN_SENT);

    std::atomic<bool> stop{false};
    const std::string payload(3000, 'p');
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    std::vector<std::thread> users;
    users.emplace_back([&] {
        while (!stop) link->PublishChannelMessage("AB", nullptr, bytes, 40);
    });
    users.emplace_back([&] {
        while (!stop) link->PublishSubjectMessage("news", bytes, static_cast<int>(payload.size()));
    });
    users.emplace_back([&] {
        while (!stop) {
            link->SubscribeChannels("AB,CD");
            link->SubscribeSubjects("news,weather");
            link->UnsubscribeChannels("CD");
            link->SetBlockSize(500);
            link->GetKeepAliveTimeout();
        }
    });
    for (int cycle = 0; cycle < 10; ++cycle) {
        link->Disconnect();
        link->Connect("127.0.0.1", port_, nullptr, 0, "tester", "tests", "1", kPassword);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    for (std::thread& user : users) user.join();

    // After the storm: a fresh login, a subscription and a message through.
    link->Disconnect();
    RecordingListener after;
    link->Advise(&after, &cookie);
    ASSERT_EQ(link->Connect("127.0.0.1", port_, nullptr, 0, "tester", "tests", "1", kPassword), NUVIX_LOGIN_SENT);
    ASSERT_TRUE(after.WaitUntil([&] {
        for (const auto& status : after.statuses) {
            if (status.code == 200) return true;
        }
        return false;
    }));
    link->SubscribeChannels("ZZ");
    ASSERT_TRUE(after.WaitUntil([&] { return after.statuses.size() >= 2; }));
    EXPECT_EQ(link->PublishChannelMessage("ZZ", nullptr, reinterpret_cast<const unsigned char*>("last"), 4), 4);
    ASSERT_TRUE(after.WaitUntil([&] {
        for (const auto& message : after.channels) {
            if (message.data == "last") return true;
        }
        return false;
    }));
    End(link);
}

}  // namespace
}  // namespace nuvix
