// The answered subscriptions of nuvix::Client (subscribeChannels and
// subscribeSubjects with a callback, the *Async futures) against a scripted
// server that answers as told: each name gets the server's answer, in the
// order of the list, whatever the order of the answers; answers to other
// lines are not taken; a lost connection, a list that cannot be sent and a
// closed client settle the call at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "NuvixClient.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kAnswerWait{10};

class SubscribeAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.Listening());
        options.port = peer.Port();
        options.password = "secret";
        ReconnectOptions off;
        off.enabled = false;
        client.setReconnect(off);
    }

    int Connect() {
        std::thread server([&] {
            if (!peer.Accept()) return;
            peer.Send("xinit 1a2B\r\n");
            peer.ReadLine();
            peer.Send("xauc 200:Welcome\r\n");
        });
        const int result = client.connect(options);
        server.join();
        return result;
    }

    static std::vector<int> Codes(const SubscribeResult& result) {
        std::vector<int> codes;
        for (const SubscribeAnswer& a : result.answers) codes.push_back(a.code);
        return codes;
    }
    static std::vector<std::string> Names(const SubscribeResult& result) {
        std::vector<std::string> names;
        for (const SubscribeAnswer& a : result.answers) names.push_back(a.name);
        return names;
    }

    // The result, or a failed test when it does not come in time.
    static SubscribeResult Get(std::future<SubscribeResult>& future) {
        if (future.wait_for(kAnswerWait) != std::future_status::ready) {
            ADD_FAILURE() << "no result in time";
            return SubscribeResult();
        }
        return future.get();
    }

    ScriptedPeer peer;
    Client client;
    ConnectOptions options;
};

TEST_F(SubscribeAnswersTest, EveryNameGetsItsAnswerInTheOrderOfTheList) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    struct Case {
        bool subjects;
        const char* list;
        std::vector<const char*> answers;  // what the server sends, in this order
        std::vector<int> codes;            // what each name of the list gets
        std::vector<const char*> texts;
    };
    const std::vector<Case> cases = {
        {false, "AB, CD", {"xmg 600 \"AB", "xmg 603 \"CD"}, {600, 603}, {"Command OK", "Duplicate Channel"}},
        // Answers that come in another order still find their names.
        {false, "AB,CD", {"xmg 603 \"CD", "xmg 600 \"AB"}, {600, 603}, {"Command OK", "Duplicate Channel"}},
        // Hexadecimal names, x names and ranges come back in other spellings.
        {false, "0x4142,xyz,EF-EZ", {"xmg 601 \"EF-Z", "xmg 605 xyz", "xmg 600 4142"}, {600, 605, 601},
         {"Command OK", "Subscribe No-Permission Channel", "Invalid Channel"}},
        {true, "news STOCK", {"xmg 701 STOCK extra", "xmg 700 %Tnews"}, {700, 701},
         {"Subject Command OK", "Invalid Subject"}},
        // A refusal of the server's own, with its own text.
        {false, "AB", {"xmg 404-Refused \"AB"}, {-404}, {"Refused"}},
        {true, "news", {"xmg 810:Busy %Tnews"}, {-810}, {"Busy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::future<SubscribeResult> future =
            c.subjects ? client.subscribeSubjectsAsync(c.list) : client.subscribeChannelsAsync(c.list);
        // One line for a channel list, one per subject.
        for (size_t lines = c.subjects ? c.codes.size() : 1; lines > 0; --lines) ASSERT_FALSE(peer.ReadLine().empty());
        EXPECT_EQ(std::future_status::timeout, future.wait_for(milliseconds(0)));
        for (const char* answer : c.answers) peer.Send(std::string(answer) + "\r\n");
        const SubscribeResult result = Get(future);
        EXPECT_EQ(0, result.code);
        EXPECT_EQ(c.codes, Codes(result));
        ASSERT_EQ(c.texts.size(), result.answers.size());
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(c.texts[i], result.answers[i].text);
    }
    const std::vector<std::string> names = {"0x4142", "xyz", "EF-EZ"};
    std::future<SubscribeResult> spelled = client.subscribeChannelsAsync("0x4142 xyz,EF-EZ");
    ASSERT_FALSE(peer.ReadLine().empty());
    peer.Send("xmg 600 4142\r\nxmg 600 xyz\r\nxmg 600 \"EF-Z\r\n");
    const SubscribeResult result = Get(spelled);
    EXPECT_EQ(names, Names(result));
    EXPECT_TRUE(result.ok());
}

TEST_F(SubscribeAnswersTest, TheCallbackRunsOnceWithAllAnswers) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    std::promise<SubscribeResult> got;
    int calls = 0;
    ASSERT_EQ(0, client.subscribeChannels("AB,CD", [&](const SubscribeResult& r) {
        if (++calls == 1) got.set_value(r);
    }));
    ASSERT_FALSE(peer.ReadLine().empty());
    peer.Send("xmg 600 \"AB\r\n");
    std::future<SubscribeResult> future = got.get_future();
    EXPECT_EQ(std::future_status::timeout, future.wait_for(milliseconds(200)));
    peer.Send("xmg 600 \"CD\r\n");
    EXPECT_TRUE(Get(future).ok());
    // The next call's answer does not call the first one's callback again.
    std::future<SubscribeResult> next = client.subscribeChannelsAsync("EF");
    ASSERT_FALSE(peer.ReadLine().empty());
    peer.Send("xmg 600 \"EF\r\n");
    EXPECT_TRUE(Get(next).ok());
    EXPECT_EQ(1, calls);
}

TEST_F(SubscribeAnswersTest, TheAnswersToOtherLinesAreNotTaken) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    // The unsubscription of AB is answered first, then the subscription.
    ASSERT_EQ(0, client.unsubscribeChannels("AB"));
    std::future<SubscribeResult> channels = client.subscribeChannelsAsync("AB");
    ASSERT_EQ(1, client.unsubscribeSubjects("news"));
    std::future<SubscribeResult> subjects = client.subscribeSubjectsAsync("news");
    for (int i = 0; i < 4; ++i) ASSERT_FALSE(peer.ReadLine().empty());
    peer.Send("xmg 604 \"AB\r\nxmg 603 \"AB\r\nxmg 704 %Tnews\r\nxmg 703 %Tnews\r\n");
    EXPECT_EQ(std::vector<int>{603}, Codes(Get(channels)));
    EXPECT_EQ(std::vector<int>{703}, Codes(Get(subjects)));
}

TEST_F(SubscribeAnswersTest, ALostConnectionSettlesWhatIsUnanswered) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    std::future<SubscribeResult> future = client.subscribeChannelsAsync("AB,CD");
    ASSERT_FALSE(peer.ReadLine().empty());
    peer.Send("xmg 600 \"AB\r\n");
    peer.CloseClient();
    const SubscribeResult result = Get(future);
    EXPECT_EQ(NUVIX_CONNECTION_LOST, result.code);
    EXPECT_EQ((std::vector<int>{600, NUVIX_CONNECTION_LOST}), Codes(result));
    EXPECT_FALSE(result.ok());
}

TEST_F(SubscribeAnswersTest, WhatCannotBeSentIsSettledAtOnce) {
    // Not connected: nothing can be written.
    std::future<SubscribeResult> early = client.subscribeChannelsAsync("AB");
    ASSERT_EQ(std::future_status::ready, early.wait_for(milliseconds(0)));
    EXPECT_EQ(NUVIX_SEND_FAILED, early.get().code);

    // It is remembered all the same, and sent after the login.
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, Connect());
    EXPECT_NE(std::string::npos, peer.ReadLine().find("xsub \"AB"));
    peer.Send("xmg 600 \"AB\r\n");
    // Lists the link would send nothing of are refused, and nothing goes out.
    for (const char* list : {"AB-", "-AB", "CD,AB-", " , "}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(NUVIX_INVALID_CHANNEL, client.subscribeChannels(list));
        std::future<SubscribeResult> refused = client.subscribeChannelsAsync(list);
        ASSERT_EQ(std::future_status::ready, refused.wait_for(milliseconds(0)));
        EXPECT_EQ(NUVIX_INVALID_CHANNEL, refused.get().code);
    }
    // A subject that is too long is refused by name; the others go out.
    std::future<SubscribeResult> subjects = client.subscribeSubjectsAsync("ok," + std::string(222, 's'));
    ASSERT_FALSE(peer.ReadLine().empty());
    std::future<SubscribeResult> next = client.subscribeChannelsAsync("EF");
    // The next line the server reads is the subscription of EF.
    const std::string line = peer.ReadLine();
    EXPECT_NE(std::string::npos, line.find("xsub \"EF")) << line;
    peer.Send("xmg 700 %Tok\r\nxmg 600 \"EF\r\n");
    const SubscribeResult result = Get(subjects);
    EXPECT_EQ((std::vector<int>{700, NUVIX_INVALID_SUBJECT}), Codes(result));
    EXPECT_EQ(NUVIX_INVALID_SUBJECT, result.code);
    EXPECT_TRUE(Get(next).ok());

    // Unanswered at close, and after it.
    std::future<SubscribeResult> pending = client.subscribeChannelsAsync("GH");
    ASSERT_FALSE(peer.ReadLine().empty());
    client.close();
    EXPECT_EQ(kClosed, Get(pending).code);
    std::future<SubscribeResult> late = client.subscribeSubjectsAsync("news");
    ASSERT_EQ(std::future_status::ready, late.wait_for(milliseconds(0)));
    EXPECT_EQ(kClosed, late.get().code);
}

}  // namespace
}  // namespace testing
}  // namespace nuvix
