// nuvix::Client through the shared library against the reference server,
// run in this process on a free port: messages arrive byte for byte, and a
// reconnecting client that lost its server gets, after the server came back
// on the same port, what is published on every channel and subject it had
// subscribed to.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "NuvixClient.h"
#include "tests/cpp/LayerRecorder.h"
#include "tests/support/InProcessServer.h"

namespace nuvix {
namespace testing {
namespace {

using std::chrono::milliseconds;

constexpr const char* kPassword = "layer-secret";

// A reference server on its own thread, on port (0: a free one).
std::unique_ptr<InProcessServer> StartServer(int port = 0) {
    auto server = std::make_unique<InProcessServer>(kPassword);
    server->Start(port);
    return server;
}

class ClientAgainstServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = StartServer();
        ASSERT_GT(server->Port(), 0);
        options.port = server->Port();
        options.password = kPassword;
        subscriberRecord.Attach(subscriber);
        publisherRecord.Attach(publisher);
        ReconnectOptions fast;
        fast.initialDelay = milliseconds(20);
        fast.maxDelay = milliseconds(200);
        subscriber.setReconnect(fast);
        publisher.setBlockDelay(10);
    }

    // Subscribes and waits for the server's answers (one per name).
    void Subscribe(const std::string& channels, int channelCount, const std::string& subjects, int subjectCount) {
        const size_t acks600 = subscriberRecord.CountStatus(StatusKind::Report, 600);
        const size_t acks700 = subscriberRecord.CountStatus(StatusKind::Report, 700);
        ASSERT_EQ(0, subscriber.subscribeChannels(channels));
        ASSERT_EQ(subjectCount, subscriber.subscribeSubjects(subjects));
        ASSERT_TRUE(subscriberRecord.WaitForStatus(StatusKind::Report, 600, acks600 + channelCount));
        ASSERT_TRUE(subscriberRecord.WaitForStatus(StatusKind::Report, 700, acks700 + subjectCount));
    }

    std::unique_ptr<InProcessServer> server;
    ConnectOptions options;
    // The recorders outlive the clients whose handlers write them.
    LayerRecorder subscriberRecord;
    LayerRecorder publisherRecord;
    Client subscriber;
    Client publisher;
};

std::string AllByteValues(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

TEST_F(ClientAgainstServerTest, ChannelAndSubjectMessagesArriveByteForByte) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, subscriber.connect(options));
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, publisher.connect(options));
    Subscribe("AB", 1, "NEWS", 1);

    const std::string text = "hello";
    const std::string binary = AllByteValues(256);        // every byte value, NUL, CR and LF among them
    const std::string blocks = AllByteValues(3000);       // three channel blocks
    const std::string subjectBlocks = AllByteValues(12000);  // three subject blocks
    ASSERT_EQ(0, publisher.publish("AB", text));
    ASSERT_EQ(0, publisher.publish("AB", binary));
    ASSERT_EQ(0, publisher.publish("AB", blocks, "T1"));
    ASSERT_EQ(0, publisher.publishSubject("NEWS", binary));
    ASSERT_EQ(0, publisher.publishSubject("NEWS", subjectBlocks));
    ASSERT_TRUE(publisher.flush(milliseconds(10000)));

    ASSERT_TRUE(subscriberRecord.WaitForChannels(3));
    ASSERT_TRUE(subscriberRecord.WaitForSubjects(2));
    const auto channels = subscriberRecord.Channels();
    EXPECT_EQ("AB", channels[0].source);
    EXPECT_EQ(text, channels[0].payload);
    EXPECT_FALSE(channels[0].hasName);
    EXPECT_EQ(binary, channels[1].payload);
    EXPECT_EQ(blocks, channels[2].payload);
    EXPECT_TRUE(channels[2].hasName);
    EXPECT_EQ("T1", channels[2].name);
    const auto subjects = subscriberRecord.Subjects();
    EXPECT_EQ("NEWS", subjects[0].source);
    EXPECT_EQ(binary, subjects[0].payload);
    EXPECT_EQ(subjectBlocks, subjects[1].payload);
    EXPECT_EQ(0u, publisherRecord.CountStatus(StatusKind::PublishFailed));
}

TEST_F(ClientAgainstServerTest, AfterTheServerRestartsEverySubscriptionIsServedAgain) {
    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, subscriber.connect(options));
    Subscribe("AB,CD", 2, "S1,S2", 2);
    ASSERT_EQ(0, subscriber.subscribeChannels("EF"));
    ASSERT_EQ(0, subscriber.unsubscribeChannels("EF"));  // not to be replayed
    ASSERT_EQ(1, subscriber.subscribeSubjects("S3"));
    ASSERT_EQ(1, subscriber.unsubscribeSubjects("S3"));

    const int port = server->Port();
    server.reset();
    ASSERT_TRUE(subscriberRecord.WaitForStatus(StatusKind::Report, NUVIX_CONNECTION_LOST));
    EXPECT_FALSE(subscriber.connected());
    // Attempts fail while no server listens.
    ASSERT_TRUE(subscriberRecord.WaitForStatus(StatusKind::ReconnectFailed, NUVIX_CONNECT_FAILED));

    const size_t acks600 = subscriberRecord.CountStatus(StatusKind::Report, 600);
    const size_t acks700 = subscriberRecord.CountStatus(StatusKind::Report, 700);
    server = StartServer(port);
    ASSERT_EQ(port, server->Port());
    ASSERT_TRUE(subscriberRecord.WaitForStatus(StatusKind::Connected, 200, 2));
    ASSERT_TRUE(subscriberRecord.WaitForStatus(StatusKind::Report, 600, acks600 + 2));
    ASSERT_TRUE(subscriberRecord.WaitForStatus(StatusKind::Report, 700, acks700 + 2));
    EXPECT_TRUE(subscriber.connected());

    ASSERT_EQ(NUVIX_LOGIN_ACCEPTED, publisher.connect(options));
    for (const char* channel : {"AB", "CD", "EF"}) ASSERT_EQ(0, publisher.publish(channel, std::string("to ") + channel));
    for (const char* subject : {"S1", "S3", "S2"}) {
        ASSERT_EQ(0, publisher.publishSubject(subject, std::string("to ") + subject));
    }
    ASSERT_TRUE(publisher.flush(milliseconds(10000)));
    ASSERT_TRUE(subscriberRecord.WaitForChannels(2));
    ASSERT_TRUE(subscriberRecord.WaitForSubjects(2));
    // EF and S3 were unsubscribed before the loss: nothing of them may come.
    // A message published after them would have come after them, so one
    // more of each kind settles it.
    ASSERT_EQ(0, publisher.publish("AB", "last"));
    ASSERT_EQ(0, publisher.publishSubject("S1", "last"));
    ASSERT_TRUE(subscriberRecord.WaitForChannels(3));
    ASSERT_TRUE(subscriberRecord.WaitForSubjects(3));
    const auto channels = subscriberRecord.Channels();
    EXPECT_EQ("to AB", channels[0].payload);
    EXPECT_EQ("to CD", channels[1].payload);
    EXPECT_EQ("last", channels[2].payload);
    const auto subjects = subscriberRecord.Subjects();
    EXPECT_EQ("to S1", subjects[0].payload);
    EXPECT_EQ("to S2", subjects[1].payload);
    EXPECT_EQ("last", subjects[2].payload);
}

}  // namespace
}  // namespace testing
}  // namespace nuvix
