// Two nuvix-server processes on one Redis of the test's own (skipped, with
// the reason, when there is no redis-server): a publisher on server 1 and
// subscribers on both servers get every message, channel and subject, short
// and in blocks, with every byte; after Redis stops and starts again on the
// same port, the subscriptions are back and messages arrive again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/Nuvix15SE.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/RedisProcess.h"
#include "tests/support/ServerProcess.h"

namespace nuvix {
namespace {

using testing::RecordingListener;

constexpr const char* kPassword = "scale-out-test-password";

// One nuvix-server process with its standard output and error in files.
class ServerProcess : public testing::ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& arguments)
        : testing::ServerProcess(NUVIX_SERVER_PROGRAM, arguments) {}
};

class ScaleOut : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!redis_.Start(&reason)) GTEST_SKIP() << "no Redis for this test: " << reason;
        const std::string redis = "127.0.0.1:" + std::to_string(redis_.Port());
        for (auto& server : servers_) {
            server.reset(new ServerProcess({"--port", "0", "--password", kPassword, "--redis", redis}));
        }
        for (size_t i = 0; i < 2; ++i) {
            ports_[i] = servers_[i]->WaitForPort();
            ASSERT_GT(ports_[i], 0) << servers_[i]->Err();
        }
    }
    void TearDown() override {
        for (INuvix15SELink* link : links_) {
            link->Disconnect();
            link->Release();
        }
    }

    // A link logged in to server 1 or 2 and subscribed to "AB" and "news".
    INuvix15SELink* Subscriber(RecordingListener& listener, int server) {
        INuvix15SELink* link = Login(listener, server);
        if (link == nullptr) return nullptr;
        link->SubscribeChannels("AB");
        link->SubscribeSubjects("news");
        EXPECT_TRUE(listener.WaitForStatuses(3));
        return link;
    }
    INuvix15SELink* Login(RecordingListener& listener, int server) {
        INuvix15SELink* link = nullptr;
        if (!CreateNuvix15SELink(&link)) return nullptr;
        links_.push_back(link);
        int cookie = 0;
        link->Advise(&listener, &cookie);
        EXPECT_EQ(link->Connect("127.0.0.1", ports_[server - 1], nullptr, 0, "tester", "tests", "1", kPassword),
                  NUVIX_LOGIN_SENT);
        EXPECT_TRUE(listener.WaitForStatuses(1));
        return listener.Statuses()[0].code == 200 ? link : nullptr;
    }

    // Publishes numbered probes until every listener has the same one: the
    // servers' subscriptions are then in place in Redis.
    bool Probe(INuvix15SELink* publisher, bool subject, std::vector<RecordingListener*> listeners) {
        static int next = 0;
        for (int n = 0; n < 100; ++n) {
            const std::string probe = "probe " + std::to_string(next++);
            const auto* bytes = reinterpret_cast<const unsigned char*>(probe.data());
            const int length = static_cast<int>(probe.size());
            if (subject) publisher->PublishSubjectMessage("news", bytes, length);
            else publisher->PublishChannelMessage("AB", nullptr, bytes, length);
            bool everywhere = true;
            for (RecordingListener* listener : listeners) {
                everywhere = everywhere && listener->WaitUntil(
                                               [&] {
                                                   if (subject) {
                                                       for (const auto& m : listener->subjects) {
                                                           if (m.data == probe) return true;
                                                       }
                                                   } else {
                                                       for (const auto& m : listener->channels) {
                                                           if (m.data == probe) return true;
                                                       }
                                                   }
                                                   return false;
                                               },
                                               100);
            }
            if (everywhere) return true;
        }
        return false;
    }

    // Publishes one short channel message, one in blocks and one subject
    // message in blocks, all tagged; then checks that every listener got
    // each of them once, whole.
    void PublishAndCheck(INuvix15SELink* publisher, std::vector<RecordingListener*> listeners,
                         const std::string& tag) {
        std::string everyByte = tag;
        for (int round = 0; round < 12; ++round) {
            for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(everyByte.data());
        const int length = static_cast<int>(everyByte.size());
        const auto* shortBytes = reinterpret_cast<const unsigned char*>(tag.data());
        const int shortLength = static_cast<int>(tag.size());
        ASSERT_EQ(publisher->PublishChannelMessage("AB", nullptr, shortBytes, shortLength), shortLength);
        ASSERT_EQ(publisher->PublishChannelMessage("AB", "all", bytes, length), length);
        ASSERT_EQ(publisher->PublishSubjectMessage("news", bytes, length), length);
        for (RecordingListener* listener : listeners) {
            const auto count = [&](const std::string& data, bool subject) {
                int found = 0;
                if (subject) {
                    for (const auto& m : listener->subjects) found += m.data == data ? 1 : 0;
                } else {
                    for (const auto& m : listener->channels) found += m.data == data ? 1 : 0;
                }
                return found;
            };
            EXPECT_TRUE(listener->WaitUntil([&] {
                return count(tag, false) >= 1 && count(everyByte, false) >= 1 && count(everyByte, true) >= 1;
            }, 10000)) << tag;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second copy would show up
            std::lock_guard<std::mutex> lock(listener->mutex);
            EXPECT_EQ(count(tag, false), 1) << tag;
            EXPECT_EQ(count(everyByte, false), 1) << tag;
            EXPECT_EQ(count(everyByte, true), 1) << tag;
        }
    }

    // Members, so that they outlive the links, which TearDown ends.
    RecordingListener onServer1_, onServer2_, publisherEvents_;
    testing::RedisProcess redis_;
    std::unique_ptr<ServerProcess> servers_[2];
    int ports_[2] = {-1, -1};
    std::vector<INuvix15SELink*> links_;
};

TEST_F(ScaleOut, SubscribersOnBothServersGetEveryMessageAlsoAfterARedisRestart) {
    ASSERT_NE(Subscriber(onServer1_, 1), nullptr);
    ASSERT_NE(Subscriber(onServer2_, 2), nullptr);
    INuvix15SELink* publisher = Login(publisherEvents_, 1);
    ASSERT_NE(publisher, nullptr);
    publisher->SetBlockDelay(10);
    for (bool subject : {false, true}) ASSERT_TRUE(Probe(publisher, subject, {&onServer1_, &onServer2_}));
    PublishAndCheck(publisher, {&onServer1_, &onServer2_}, "before the restart");

    std::string reason;
    ASSERT_TRUE(redis_.Restart(&reason)) << reason;
    for (bool subject : {false, true}) ASSERT_TRUE(Probe(publisher, subject, {&onServer1_, &onServer2_}));
    PublishAndCheck(publisher, {&onServer1_, &onServer2_}, "after the restart");
    EXPECT_NE(servers_[1]->Err().find("keys subscribed again"), std::string::npos) << servers_[1]->Err();
}


TEST(ScaleOutStart, AnUnreachableRedisEndsTheServerWithTheReason) {
    const std::string redis = "127.0.0.1:" + std::to_string(nuvix::testing::FreeLoopbackPort());
    ServerProcess server({"--port", "0", "--password", kPassword, "--redis", redis});
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Err().find("nuvix-server: cannot reach Redis at " + redis + ": Connection refused"),
              std::string::npos)
        << server.Err();
}

TEST(ScaleOutStart, BadRedisOptionsExitWithCode2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--redis", "localhost"}, {"--redis", "localhost:0"}, {"--redis", "localhost:65536"}, {"--redis", ":6379"},
        {"--redis"},              {"--redis-prefix", ""},     {"--redis-prefix", "two words"},
        {"--redis-prefix", std::string(65, 'p')},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> all{"--port", "0", "--password", kPassword};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ServerProcess server(all);
        EXPECT_EQ(server.Wait(), 2) << arguments[0] << " " << (arguments.size() > 1 ? arguments[1] : "");
        EXPECT_NE(server.Err().find("--redis"), std::string::npos) << server.Err();
    }
    ServerProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Out().find("--redis HOST:PORT"), std::string::npos) << help.Out();
    EXPECT_NE(help.Out().find("--redis-prefix"), std::string::npos) << help.Out();
}

}  // namespace
}  // namespace nuvix
