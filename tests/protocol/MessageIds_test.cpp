// Message ids come from the library's own generator: links made at the same
// moment draw different ids, two publishers' block messages do not collide
// at a receiver, and the application's rand() sequence is never touched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace {

using testing::RecordingSink;
using testing::ScriptedPeer;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int Length(const std::string& s) { return static_cast<int>(s.size()); }

std::string Payload(char first, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 20);
    return s;
}

TEST(MessageIds, ConnectionsMadeAtTheSameMomentDrawDifferentIds) {
    RecordingSink sink;
    for (int round = 0; round < 16; ++round) {
        // Each draws right after it was made, as two publishers started in
        // the same second would.
        Nuvix2TCP first(&sink);
        const int firstId = first.NextMessageId();
        Nuvix2TCP second(&sink);
        const int secondId = second.NextMessageId();
        EXPECT_NE(firstId, secondId) << "round " << round;
    }
}

TEST(MessageIds, TheApplicationsRandSequenceIsUntouched) {
    std::srand(4242);
    std::vector<int> expected;
    for (int i = 0; i < 8; ++i) expected.push_back(std::rand());

    std::srand(4242);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) seen.push_back(std::rand());
    const std::string payload = Payload('a', 3000);
    for (int i = 0; i < 2; ++i) {
        INuvix15SELink* link = nullptr;
        ASSERT_TRUE(CreateNuvix15SELink(&link));
        link->SetBlockDelay(10);
        // Not connected: each draws an id, then its first write fails.
        EXPECT_EQ(link->PublishChannelMessage("AB", "m", Bytes(payload), Length(payload)), NUVIX_SEND_FAILED);
        EXPECT_EQ(link->PublishSubjectMessage("ABC", Bytes(payload), Length(payload)), NUVIX_SEND_FAILED);
        link->Release();
    }
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    connection.NextMessageId();
    for (int i = 3; i < 8; ++i) seen.push_back(std::rand());
    EXPECT_EQ(seen, expected);
}

// One generator serves every link of the process: drawing from several
// threads at once is safe (the thread sanitizer build checks it) and every
// id keeps its format.
TEST(MessageIds, ThreadsDrawingAtOnceKeepTheFormat) {
    RecordingSink sink;
    std::vector<std::unique_ptr<Nuvix2TCP>> connections;
    for (int i = 0; i < 4; ++i) connections.emplace_back(new Nuvix2TCP(&sink));
    std::vector<int> badIds(connections.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < connections.size(); ++t) {
        threads.emplace_back([&, t] {
            int previous = -1;
            for (int i = 0; i < 2000; ++i) {
                const int id = connections[t]->NextMessageId();
                if (id == previous || (id & 0x2020) != 0x2020 || (id & ~0x7FFF) != 0) ++badIds[t];
                previous = id;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int bad : badIds) EXPECT_EQ(bad, 0);
}

// Draws handed to NextMessageId through its test seam, one after another.
std::vector<int> scriptedDraws;
std::atomic<size_t> nextScriptedDraw{0};
int ScriptedDraw() { return scriptedDraws.at(nextScriptedDraw++ % scriptedDraws.size()); }
int IdOf(int draw) { return (draw & 0xDFDF) | 0x2020; }

// A block message that is still going out keeps its id to itself: another
// link of the process that draws the same value meanwhile draws again, even
// after a third link's id came in between (so the id is no longer the one
// handed out last). Once the message has ended, its id is free again.
TEST(MessageIds, NoMessageIsHandedTheIdOfOneStillBeingSent) {
    ScriptedPeer stalledPeer;
    ScriptedPeer peer;
    ASSERT_TRUE(stalledPeer.Listening());
    ASSERT_TRUE(peer.Listening());
    RecordingSink sink;
    Nuvix2TCP sending(&sink);
    Nuvix2TCP between(&sink);
    Nuvix2TCP later(&sink);
    for (Nuvix2TCP* connection : {&sending, &between, &later}) {
        connection->messageIdDraw = &ScriptedDraw;
        connection->SetBlockDelay(10);
    }
    scriptedDraws = {0x4444, 0x0505, 0x4444, 0x0606, 0x4444};
    nextScriptedDraw = 0;

    ASSERT_EQ(sending.channel.Open("127.0.0.1", stalledPeer.Port()), 1);
    ASSERT_TRUE(stalledPeer.Accept());
    stalledPeer.StopReading();
    ASSERT_EQ(later.channel.Open("127.0.0.1", peer.Port()), 1);
    ASSERT_TRUE(peer.Accept());

    // Far more than the socket buffers hold: it cannot end while its peer
    // does not read, until the channel is closed below.
    const std::string big = Payload('A', 16u << 20);
    std::atomic<bool> sendingEnded{false};
    int sendingResult = 0;
    std::thread sender([&] {
        sendingResult = sending.PublishChannelMessage("AB", "m", Bytes(big), Length(big));
        sendingEnded = true;
    });
    for (int i = 0; i < 6000 && sending.lastMessageId.load() != IdOf(0x4444); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(sending.lastMessageId.load(), IdOf(0x4444));
    EXPECT_EQ(between.NextMessageId(), IdOf(0x0505));

    const std::string small = Payload('a', 3000);  // block form: it draws an id
    ASSERT_EQ(later.PublishChannelMessage("AB", "m", Bytes(small), Length(small)), Length(small));
    const std::string firstBlock = peer.ReadLine();
    ASSERT_GT(firstBlock.size(), 8u);
    const int laterId = static_cast<uint8_t>(firstBlock[6]) | (static_cast<uint8_t>(firstBlock[7]) << 8);
    EXPECT_FALSE(sendingEnded.load()) << "the stalled message ended too early for this check";
    EXPECT_EQ(laterId, IdOf(0x0606));

    sending.channel.Close();
    sender.join();
    EXPECT_EQ(sendingResult, NUVIX_SEND_FAILED);
    EXPECT_EQ(between.NextMessageId(), IdOf(0x4444));  // no longer in use
}

// One publisher on its own connection to its own peer.
struct Publisher {
    ScriptedPeer peer;
    RecordingSink sink;
    std::unique_ptr<Nuvix2TCP> connection;

    void ConnectAndPublish(const std::string& payload) {
        ASSERT_TRUE(peer.Listening());
        connection.reset(new Nuvix2TCP(&sink));
        connection->SetBlockDelay(10);
        ASSERT_EQ(connection->channel.Open("127.0.0.1", peer.Port()), 1);
        ASSERT_TRUE(peer.Accept());
        ASSERT_EQ(connection->PublishChannelMessage("AB", nullptr, Bytes(payload), Length(payload)),
                  Length(payload));
    }
};

// Two publishers started in the same second, each with a 5000-byte message
// in five blocks; the server interleaves their blocks on the way to one
// subscriber, which keys pending messages by id alone.
TEST(MessageIds, BlockMessagesOfTwoPublishersStartedTogetherBothArrive) {
    const std::string firstPayload = Payload('A', 5000);
    const std::string secondPayload = Payload('a', 5000);
    Publisher first;
    Publisher second;
    first.ConnectAndPublish(firstPayload);
    second.ConnectAndPublish(secondPayload);

    RecordingSink subscriberSink;
    Nuvix2TCP subscriber(&subscriberSink);
    for (int block = 0; block < 5; ++block) {
        for (Publisher* publisher : {&first, &second}) {
            std::string line = publisher->peer.ReadLine();
            ASSERT_FALSE(line.empty());
            subscriber.HandleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, Length(line));
        }
    }
    EXPECT_TRUE(subscriberSink.Statuses().empty());
    const auto channels = subscriberSink.Channels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].data, firstPayload);
    EXPECT_EQ(channels[1].data, secondPayload);
}

}  // namespace
}  // namespace nuvix
