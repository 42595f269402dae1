// Three nuvix-server processes, each on its own node of a three-node NATS
// cluster of the test's own (skipped, with the reason, when there is no
// nats-server): a publisher on server 1 and subscribers on all three
// servers, server 1 included, get every message, channel and subject,
// short and in blocks, with every byte, once; after kill -9 of a node the
// server that used it goes on through another node.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "api/Nuvix15SE.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/NatsCluster.h"
#include "tests/support/RecordingListener.h"
#include "tests/support/ServerProcess.h"
#include "tests/tools/ScaleOutClients.h"

namespace nuvix {
namespace {

using testing::RecordingListener;

constexpr const char* kPassword = "nats-scale-out-test-password";

class ServerProcess : public testing::ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& arguments)
        : testing::ServerProcess(NUVIX_SERVER_PROGRAM, arguments) {}
};

class NatsScaleOut : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!cluster_.Start(3, &reason)) GTEST_SKIP() << "no NATS cluster for this test: " << reason;
        // Server n prefers node n - 1 and knows the other two.
        for (int i = 0; i < 3; ++i) {
            servers_[i].reset(new ServerProcess({"--port", "0", "--password", kPassword, "--nats", cluster_.UrlsFrom(i)}));
        }
        std::vector<int> ports;
        for (auto& server : servers_) {
            ports.push_back(server->WaitForPort());
            ASSERT_GT(ports.back(), 0) << server->Err();
        }
        clients_.SetPorts(ports);
    }

    // Members, so that they outlive the links, which clients_ ends first.
    RecordingListener onServer1_, onServer2_, onServer3_, publisherEvents_;
    testing::NatsCluster cluster_;
    std::unique_ptr<ServerProcess> servers_[3];
    testing::ScaleOutClients clients_{kPassword};
};

TEST_F(NatsScaleOut, SubscribersOnEveryServerGetEachMessageOnceAlsoAfterANodeIsKilled) {
    ASSERT_NE(clients_.Subscriber(onServer1_, 1), nullptr);
    ASSERT_NE(clients_.Subscriber(onServer2_, 2), nullptr);
    ASSERT_NE(clients_.Subscriber(onServer3_, 3), nullptr);
    INuvix15SELink* publisher = clients_.Login(publisherEvents_, 1);
    ASSERT_NE(publisher, nullptr);
    publisher->SetBlockDelay(10);
    const std::vector<RecordingListener*> everyone{&onServer1_, &onServer2_, &onServer3_};
    for (bool subject : {false, true}) ASSERT_TRUE(clients_.Probe(publisher, subject, everyone));
    clients_.PublishAndCheck(publisher, everyone, "before the kill");
    EXPECT_NE(servers_[1]->Err().find("nats: connected to " + cluster_.Url(1)), std::string::npos)
        << servers_[1]->Err();

    cluster_.Signal(1, SIGKILL);  // server 2's node
    for (bool subject : {false, true}) ASSERT_TRUE(clients_.Probe(publisher, subject, everyone));
    clients_.PublishAndCheck(publisher, everyone, "after the kill");
    const std::string log = servers_[1]->Err();
    EXPECT_NE(log.find("nats: lost " + cluster_.Url(1) + "; reconnecting"), std::string::npos) << log;
    EXPECT_NE(log.find("nats: reconnected to " + cluster_.Url(0)), std::string::npos) << log;  // next in its list
}

TEST(NatsScaleOutStart, AnUnreachableNatsEndsTheServerWithTheReason) {
    const nuvix::testing::RefusingLoopbackPort refusing;
    const std::string url = "nats://127.0.0.1:" + std::to_string(refusing.Port());
    ServerProcess server({"--port", "0", "--password", kPassword, "--nats", url});
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Err().find("nuvix-server: cannot reach NATS at " + url + ": "), std::string::npos)
        << server.Err();
}

TEST(NatsScaleOutStart, BadNatsOptionsExitWithCode2AndTheReason) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    const Case cases[] = {
        {{"--nats", "127.0.0.1:4222"}, "--nats wants"},
        {{"--nats", "nats://127.0.0.1"}, "--nats wants"},
        {{"--nats", "nats://127.0.0.1:0"}, "--nats wants"},
        {{"--nats", "nats://127.0.0.1:4222,"}, "--nats wants"},
        {{"--nats", "nats://me:secret@127.0.0.1:4222"}, "--nats wants"},
        {{"--nats"}, "--nats wants a value"},
        {{"--nats-prefix", ""}, "--nats-prefix wants"},
        {{"--nats-prefix", "a.*"}, "--nats-prefix wants"},
        {{"--nats-prefix", "a..b"}, "--nats-prefix wants"},
        {{"--nats-prefix", "two words"}, "--nats-prefix wants"},
        {{"--nats-prefix", std::string(65, 'p')}, "--nats-prefix wants"},
        {{"--nats-ping-ms", "0"}, "--nats-ping-ms wants"},
        {{"--nats", "nats://127.0.0.1:4222", "--redis", "127.0.0.1:6379"}, "--redis and --nats exclude each other"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> all{"--port", "0", "--password", kPassword};
        all.insert(all.end(), c.arguments.begin(), c.arguments.end());
        ServerProcess server(all);
        EXPECT_EQ(server.Wait(), 2) << c.arguments[0];
        EXPECT_NE(server.Err().find(c.reason), std::string::npos) << server.Err();
    }
    ServerProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    for (const char* option : {"--nats URL", "--nats-prefix", "--nats-ping-ms"}) {
        EXPECT_NE(help.Out().find(option), std::string::npos) << help.Out();
    }
}

}  // namespace
}  // namespace nuvix
