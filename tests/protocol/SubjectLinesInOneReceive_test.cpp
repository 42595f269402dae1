// Many subject lines in one receive, mixed with channel lines, a message in
// blocks and lines too short to scramble, through a running receive loop:
// every message arrives whole and in order, however the loop groups the
// lines it unscrambles.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/protocol/BlockLines.h"
#include "tests/support/ConnectionAtPeer.h"

namespace nuvix {
namespace testing {
namespace {

constexpr int32_t kSeed = 0x5a3c19e7;

class SubjectLinesInOneReceive : public ConnectionAtPeer {
protected:
    void SetUp() override {
        ConnectionAtPeer::SetUp();
        connection.scrambleSeed = kSeed;
        connection.authorized = 1;
        connection.keepAliveTimeout = 86400;
        loop_ = std::thread([this] { connection.ReceiveLoop(); });
    }
    void TearDown() override {
        connection.Quit();
        if (loop_.joinable()) loop_.join();
    }

private:
    std::thread loop_;
};

TEST_F(SubjectLinesInOneReceive, EveryMessageArrivesWholeAndInOrder) {
    std::string stream;
    std::vector<std::string> subjectData;
    std::vector<std::string> channelData;
    for (int i = 0; i < 90; ++i) {
        const std::string data = std::string(static_cast<size_t>(1 + (i * 37) % 300), static_cast<char>('a' + i % 26)) +
                                 "\n\r" + std::to_string(i);
        const std::string name = "s" + std::string(static_cast<size_t>(i % 5), 'q');
        stream += Scrambled(SubjectFirstBlock(name, static_cast<uint16_t>(0x2020 + i),
                                              std::to_string(data.size()), Escaped(data)),
                            kSeed);
        subjectData.push_back(data);
        if (i % 7 == 3) {
            stream += "ABCD" + std::to_string(i) + "\r\n";
            channelData.push_back(std::to_string(i));
        }
        if (i % 11 == 5) stream += "%A\n";  // too short to carry anything
        if (i == 40) {
            // A message in two blocks, its blocks among the others.
            stream += Scrambled(SubjectFirstBlock("multi", 0x3131, "6", Escaped("abc")), kSeed);
            stream += Scrambled(SubjectFirstBlock("one", 0x3232, "2", Escaped("xy")), kSeed);
            subjectData.push_back("xy");
            stream += Scrambled(SubjectContinuation("multi", 32, 0x3131, Escaped("def")), kSeed);
            subjectData.push_back("abcdef");
        }
    }
    ASSERT_TRUE(peer.Send(stream));
    ASSERT_TRUE(sink.WaitUntil([&] { return sink.subjects.size() >= subjectData.size(); }));
    ASSERT_TRUE(sink.WaitForChannels(channelData.size()));

    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.subjects.size(), subjectData.size());
    for (size_t i = 0; i < subjectData.size(); ++i) {
        EXPECT_EQ(sink.subjects[i].data, subjectData[i]) << "message " << i;
        EXPECT_TRUE(sink.subjects[i].zeroAfterData);
    }
    ASSERT_EQ(sink.channels.size(), channelData.size());
    for (size_t i = 0; i < channelData.size(); ++i) EXPECT_EQ(sink.channels[i].data, channelData[i]);
    EXPECT_TRUE(sink.statuses.empty());
}

}  // namespace
}  // namespace testing
}  // namespace nuvix
