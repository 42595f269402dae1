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
#include "tests/tools/ScaleOutClients.h"

namespace nuvix {
namespace {

using testing::RecordingListener;

constexpr const char* kPassword = "scale-out-test-password";

// One nuvix-server process with its standard output and error in files.
class ServerProcess : public testing::ServerProcess {
public:
    // The base is written with its namespace because this class has the same name; it gets the
    // program path fixed, so the tests pass only arguments.
    explicit ServerProcess(const std::vector<std::string>& arguments)
        : testing::ServerProcess(NUVIX_SERVER_PROGRAM, arguments) {}
};

// The leading :: is needed because inside nuvix a plain testing means nuvix::testing, not
// GoogleTest's namespace.
class ScaleOut : public ::testing::Test {
protected:
    // Redis has to start first, since its port goes into each server's --redis argument. The skip
    // and a failed assertion both return from here, and GoogleTest then leaves out the test body.
    void SetUp() override {
        std::string reason;
        if (!redis_.Start(&reason)) GTEST_SKIP() << "no Redis for this test: " << reason;
        const std::string redis = "127.0.0.1:" + std::to_string(redis_.Port());
        // Both servers are launched before either is waited for, so they start up side by side.
        // With --port 0 the real port is known only once WaitForPort returns it.
        for (auto& server : servers_) {
            server.reset(new ServerProcess({"--port", "0", "--password", kPassword, "--redis", redis}));
        }
        for (size_t i = 0; i < 2; ++i) {
            ports_[i] = servers_[i]->WaitForPort();
            ASSERT_GT(ports_[i], 0) << servers_[i]->Err();
        }
        clients_.SetPorts({ports_[0], ports_[1]});
    }
    INuvix15SELink* Subscriber(RecordingListener& listener, int server) { return clients_.Subscriber(listener, server); }
    INuvix15SELink* Login(RecordingListener& listener, int server) { return clients_.Login(listener, server); }
    bool Probe(INuvix15SELink* publisher, bool subject, std::vector<RecordingListener*> listeners) {
        return clients_.Probe(publisher, subject, std::move(listeners));
    }
    void PublishAndCheck(INuvix15SELink* publisher, std::vector<RecordingListener*> listeners,
                         const std::string& tag) {
        clients_.PublishAndCheck(publisher, std::move(listeners), tag);
    }

    // Members, so that they outlive the links, which clients_ ends first.
    RecordingListener onServer1_, onServer2_, publisherEvents_;
    // Members are destroyed from the last to the first: clients_ disconnects its links while the
    // servers still exist, and servers_ goes before redis_.
    testing::RedisProcess redis_;
    std::unique_ptr<ServerProcess> servers_[2];
    int ports_[2] = {-1, -1};
    testing::ScaleOutClients clients_{kPassword};
};

// The publisher is on server 1, so onServer1_ covers delivery within one server and onServer2_
// covers the way across through Redis.
TEST_F(ScaleOut, SubscribersOnBothServersGetEveryMessageAlsoAfterARedisRestart) {
    ASSERT_NE(Subscriber(onServer1_, 1), nullptr);
    ASSERT_NE(Subscriber(onServer2_, 2), nullptr);
    INuvix15SELink* publisher = Login(publisherEvents_, 1);
    ASSERT_NE(publisher, nullptr);
    publisher->SetBlockDelay(10);
    // Channel and subject subscriptions are separate keys in the backbone, so each kind is probed
    // before anything is counted.
    for (bool subject : {false, true}) ASSERT_TRUE(Probe(publisher, subject, {&onServer1_, &onServer2_}));
    PublishAndCheck(publisher, {&onServer1_, &onServer2_}, "before the restart");

    std::string reason;
    ASSERT_TRUE(redis_.Restart(&reason)) << reason;
    // Probe numbers go on from the earlier calls, so a probe recorded before the restart cannot
    // satisfy this wait. The tag below differs for the same reason: each text must be found
    // exactly once among all that a listener has recorded.
    for (bool subject : {false, true}) ASSERT_TRUE(Probe(publisher, subject, {&onServer1_, &onServer2_}));
    PublishAndCheck(publisher, {&onServer1_, &onServer2_}, "after the restart");
    EXPECT_NE(servers_[1]->Err().find("keys subscribed again"), std::string::npos) << servers_[1]->Err();
}


// The port object is declared before the server and so outlives it. The expected text is built
// from the same address that the server is given.
TEST(ScaleOutStart, AnUnreachableRedisEndsTheServerWithTheReason) {
    const nuvix::testing::RefusingLoopbackPort refusing;
    const std::string redis = "127.0.0.1:" + std::to_string(refusing.Port());
    ServerProcess server({"--port", "0", "--password", kPassword, "--redis", redis});
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Err().find("nuvix-server: cannot reach Redis at " + redis + ": Connection refused"),
              std::string::npos)
        << server.Err();
}

TEST(ScaleOutStart, BadRedisOptionsExitWithCode2) {
    // Ports 0 and 65536 lie just outside the valid range 1 to 65535; the other cases lack a port,
    // a host or a value, or give an empty, spaced or 65-character prefix.
    const std::vector<std::vector<std::string>> cases = {
        {"--redis", "localhost"}, {"--redis", "localhost:0"}, {"--redis", "localhost:65536"}, {"--redis", ":6379"},
        {"--redis"},              {"--redis-prefix", ""},     {"--redis-prefix", "two words"},
        {"--redis-prefix", std::string(65, 'p')},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> all{"--port", "0", "--password", kPassword};
        // The case goes last, so that the lone --redis has no following argument that could pass
        // for its value.
        all.insert(all.end(), arguments.begin(), arguments.end());
        ServerProcess server(all);
        // The size check is for that lone --redis, which has no arguments[1] to print.
        EXPECT_EQ(server.Wait(), 2) << arguments[0] << " " << (arguments.size() > 1 ? arguments[1] : "");
        // This also matches --redis-prefix, so one search serves both options.
        EXPECT_NE(server.Err().find("--redis"), std::string::npos) << server.Err();
    }
    ServerProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Out().find("--redis HOST:PORT"), std::string::npos) << help.Out();
    EXPECT_NE(help.Out().find("--redis-prefix"), std::string::npos) << help.Out();
}

}  // namespace
}  // namespace nuvix
