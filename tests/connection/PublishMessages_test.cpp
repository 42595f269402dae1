// PublishMessages (slot 23): the lines of many messages in shared writes.
// What goes on the wire must be what the single-message slots would have
// written one after another, and each message's result must say exactly
// whether its lines went out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "api/Nuvix15SE.h"
#include "connection/LineBatch.h"
#include "connection/Nuvix2TCP.h"
#include "connection/StreamSeam.h"
#include "protocol/LineScramble.h"
#include "tests/support/ConnectionAtPeer.h"
#include "tests/support/RecordingSink.h"

namespace nuvix {
namespace {

using testing::RecordingSink;

constexpr int32_t kSeed = 0x3C5A;

// Message ids from a counter, each one new, so that two runs of the same
// messages draw the same ids however long each run holds them.
int g_nextDraw = 0;
int CountingDraw() {
    const int k = g_nextDraw++;
    return 0x2020 | (k & 0x1F) | ((k << 3) & 0x1F00);
}
// Starts the ids afresh; the draw before moves the process's last id off
// the sequence, so the first id of every run is the same.
void RestartIds(Nuvix2TCP& connection) {
    connection.messageIdDraw = &CountingDraw;
    g_nextDraw = 1000;
    connection.NextMessageId();
    g_nextDraw = 0;
}

// One message of a test, owning its texts.
struct Message {
    bool subject;
    std::string target;
    std::string payload;
    bool hasName = false;
    std::string name;
    bool nullData = false;
};

Message Channel(const std::string& target, const std::string& payload) { return Message{false, target, payload, false, {}, false}; }
Message Named(const std::string& target, const std::string& payload, const std::string& name) {
    return Message{false, target, payload, true, name, false};
}
Message Subject(const std::string& target, const std::string& payload) { return Message{true, target, payload, false, {}, false}; }

std::vector<NuvixMessage> Plain(const std::vector<Message>& messages) {
    std::vector<NuvixMessage> plain;
    for (const Message& m : messages) {
        plain.push_back(NuvixMessage{m.target.c_str(), m.hasName ? m.name.c_str() : nullptr,
                                     m.nullData ? nullptr : reinterpret_cast<const unsigned char*>(m.payload.data()),
                                     static_cast<int>(m.payload.size()), m.subject ? 1 : 0});
    }
    return plain;
}

// The results of the single-message operations, one call each.
std::vector<int> PublishOneByOne(Nuvix2TCP& connection, const std::vector<Message>& messages) {
    RestartIds(connection);
    std::vector<int> results;
    for (const NuvixMessage& m : Plain(messages)) {
        results.push_back(m.subject != 0 ? connection.PublishSubjectMessage(m.target, m.data, m.length)
                                         : connection.PublishChannelMessage(m.target, m.messageName, m.data, m.length));
    }
    return results;
}

std::vector<int> PublishTogether(Nuvix2TCP& connection, const std::vector<Message>& messages, int* written = nullptr) {
    if (connection.messageIdDraw != nullptr) RestartIds(connection);
    std::vector<NuvixMessage> plain = Plain(messages);
    std::vector<int> results(messages.size(), 12345);
    const int count = connection.PublishMessages(plain.data(), static_cast<int>(plain.size()), results.data());
    if (written != nullptr) *written = count;
    return results;
}

// A stream that keeps what is written to it, write by write; it can be told
// to take only part of one write and fail it, or to refuse one whole.
class RecordingStream final : public StreamSeam {
public:
    int Open(const char*, int) override { return open_ = true, 1; }
    int Receive(uint8_t*, int, int, uint32_t) override { return 0; }
    int SendAll(const uint8_t* data, int start, int length, int* sentBytes) override {
        const int call = calls_++;
        int take = length;
        if (call == failingCall) take = std::min(length, acceptBeforeFailing);
        bytes_.append(reinterpret_cast<const char*>(data + start), static_cast<size_t>(take));
        writes_.push_back(take);
        if (sentBytes != nullptr) *sentBytes = take;
        return take == length && call != failingCall ? 1 : 0;
    }
    int Close() override { return open_ = false, 1; }
    bool IsOpen() const override { return open_; }

    const std::string& Bytes() const { return bytes_; }
    const std::vector<int>& Writes() const { return writes_; }

    int failingCall = -1;         // the write (counted from 0) that fails
    int acceptBeforeFailing = 0;  // bytes it takes before it fails

private:
    bool open_ = true;
    int calls_ = 0;
    std::string bytes_;
    std::vector<int> writes_;
};

class StreamConnection : public ::testing::Test {
protected:
    StreamConnection() {
        connection.streamSeam = &stream;
        connection.scrambleSeed = kSeed;
        connection.SetBlockDelay(10);
        RestartIds(connection);
    }
    RecordingSink sink;
    RecordingStream stream;
    Nuvix2TCP connection{&sink};
};

// Every kind of message the slots write: short channel lines (plain, hex
// code), a short subject (one scrambled block), a named channel message in
// one block, a payload that needs block form (CR), and messages paced over
// several blocks, between and after short ones.
std::vector<Message> MixedMessages() {
    return {
        Channel("AB", "first short"),
        Channel("0x414243", "hex code"),
        Subject("news.sports", "subject in one block"),
        Channel("CD", "second short"),
        Named("EF", "named, one block", "report"),
        Channel("GH", "line\rbreak needs blocks"),
        Named("IJ", std::string(40, 'p'), "three"),  // three blocks of 16 bytes
        Channel("KL", "after the blocks"),
        Subject("%weird", std::string(6000, 's')),  // two subject blocks
        Channel("MN", "last"),
    };
}

// The lines on a real socket: the batch's bytes are the bytes of the same
// messages published one call each.
class PublishMessagesAtPeer : public testing::ConnectionAtPeer {
protected:
    void SetUp() override {
        ConnectionAtPeer::SetUp();
        connection.scrambleSeed = kSeed;
        connection.SetBlockDelay(10);
        connection.SetBlockSize(16);
    }
};

TEST_F(PublishMessagesAtPeer, WireBytesAndResultsEqualThoseOfSeparateCalls) {
    const std::vector<Message> messages = MixedMessages();
    RestartIds(connection);
    const std::vector<int> alone = PublishOneByOne(connection, messages);
    const std::string marker = "ABCDone by one done\r\n";
    ASSERT_EQ(connection.SendRaw(reinterpret_cast<const uint8_t*>(marker.data()), 0, static_cast<int>(marker.size())), 1);
    std::string separate;
    for (std::string line; (line = peer.ReadLine()) != marker;) {
        ASSERT_FALSE(line.empty());
        separate += line;
    }

    RestartIds(connection);
    int written = 0;
    const std::vector<int> together = PublishTogether(connection, messages, &written);
    const std::string batch = peer.ReadBytes(separate.size());

    EXPECT_EQ(together, alone);
    EXPECT_EQ(written, static_cast<int>(messages.size()));
    EXPECT_EQ(batch, separate);
    EXPECT_TRUE(peer.StaysQuiet(50));
    // The subject lines are scrambled as ever: the first one reads back.
    const size_t subjectLine = batch.find('%');
    ASSERT_NE(subjectLine, std::string::npos);
    std::string line = batch.substr(subjectLine, batch.find('\n', subjectLine) + 1 - subjectLine);
    UnscrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), kSeed);
    EXPECT_NE(line.find("news.sports"), std::string::npos);
}

// The bytes and the results of the messages published one call each on a
// stream of their own, set up like the fixture's.
struct Separate {
    std::vector<int> results;
    std::string bytes;
    size_t writes;
};
Separate OneByOneOnAStream(const std::vector<Message>& messages, int blockSize = 0) {
    RecordingSink sink;
    RecordingStream stream;
    Nuvix2TCP connection(&sink);
    connection.streamSeam = &stream;
    connection.scrambleSeed = kSeed;
    connection.SetBlockDelay(10);
    connection.SetBlockSize(blockSize);
    RestartIds(connection);
    Separate separate;
    separate.results = PublishOneByOne(connection, messages);
    separate.bytes = stream.Bytes();
    separate.writes = stream.Writes().size();
    return separate;
}

std::vector<Message> ShortChannelMessages(int count, int payloadBytes) {
    std::vector<Message> messages;
    for (int i = 0; i < count; ++i) {
        std::string payload = std::to_string(i) + ":";
        payload.resize(static_cast<size_t>(payloadBytes), 'y');
        messages.push_back(Channel("AB", payload));
    }
    return messages;
}

TEST_F(StreamConnection, ShortMessagesGoOutInOneWrite) {
    std::vector<Message> messages = ShortChannelMessages(200, 30);
    messages.push_back(Subject("news", "one subject block"));
    messages.push_back(Channel("0x4142", "hex"));
    const Separate separate = OneByOneOnAStream(messages);
    int written = 0;
    EXPECT_EQ(PublishTogether(connection, messages, &written), separate.results);
    EXPECT_EQ(written, 202);
    EXPECT_EQ(stream.Bytes(), separate.bytes);
    EXPECT_EQ(stream.Writes().size(), 1u);
    EXPECT_EQ(separate.writes, 202u);
}

// Each pause between two blocks first writes what was gathered (with the
// block before it), so blocks leave at their pace; the short lines around
// them share those writes.
TEST_F(StreamConnection, BlockMessagesKeepTheirPacingInOrder) {
    connection.SetBlockSize(16);
    const std::vector<Message> messages = MixedMessages();
    const Separate separate = OneByOneOnAStream(messages, 16);
    EXPECT_EQ(PublishTogether(connection, messages), separate.results);
    EXPECT_EQ(stream.Bytes(), separate.bytes);
    // Four pauses (after a block of GH, two of IJ, one of the long subject):
    // five writes, where one call each made fourteen.
    EXPECT_EQ(stream.Writes().size(), 5u);
    EXPECT_EQ(separate.writes, 14u);
}

// Writes stay within 64 KiB and 1024 messages, and each ends at a line end.
TEST_F(StreamConnection, WritesAreBoundedAndHoldWholeLines) {
    for (const auto& shape : {std::pair<int, int>{2000, 100}, std::pair<int, int>{3000, 1}}) {
        RecordingStream fresh;
        connection.streamSeam = &fresh;
        RestartIds(connection);
        const std::vector<Message> messages = ShortChannelMessages(shape.first, shape.second);
        const Separate separate = OneByOneOnAStream(messages);
        EXPECT_EQ(PublishTogether(connection, messages), separate.results);
        EXPECT_EQ(fresh.Bytes(), separate.bytes);
        size_t at = 0;
        for (int length : fresh.Writes()) {
            EXPECT_LE(length, LineBatch::kCapacity);
            at += static_cast<size_t>(length);
            EXPECT_EQ(fresh.Bytes()[at - 1], '\n');
        }
        const size_t lineBytes = 4 + static_cast<size_t>(shape.second) + 2;
        const size_t perWrite = std::min<size_t>(LineBatch::kCapacity / lineBytes, LineBatch::kMaxMessages);
        EXPECT_EQ(fresh.Writes().size(), (messages.size() + perWrite - 1) / perWrite) << shape.second;
    }
    connection.streamSeam = &stream;
}

// Messages the single slots refuse get the same codes and send nothing;
// the ones around them go out together.
TEST_F(StreamConnection, RefusedMessagesGetTheCodesOfTheSingleSlots) {
    Message nullData = Channel("AB", "x");
    nullData.nullData = true;
    const std::vector<Message> messages = {
        Channel("AB", "good"),
        Channel("A", "one-letter channel"),
        Channel("AB", ""),
        nullData,
        Subject("", "no subject"),
        Subject("news", ""),
        Subject("bad\r\nsubject", "line break"),
        Channel("0x410042", "a zero byte before another"),
        Channel("AB\r", "line break"),
        Named("AB", "name with a field separator", "a\x01" "b"),
        Subject(std::string(222, 's'), "subject too long"),
        Channel("CD", "good too"),
    };
    const Separate separate = OneByOneOnAStream(messages);
    const std::vector<int> expected = {4,    NUVIX_INVALID_CHANNEL, NUVIX_INVALID_DATA,    NUVIX_INVALID_DATA,
                                       NUVIX_INVALID_SUBJECT,       NUVIX_INVALID_DATA,    NUVIX_INVALID_SUBJECT,
                                       NUVIX_INVALID_CHANNEL,       NUVIX_INVALID_CHANNEL, NUVIX_INVALID_CHANNEL,
                                       NUVIX_INVALID_SUBJECT,       8};
    EXPECT_EQ(separate.results, expected);
    int written = 0;
    EXPECT_EQ(PublishTogether(connection, messages, &written), expected);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(stream.Bytes(), separate.bytes);
    EXPECT_EQ(stream.Writes().size(), 1u);
}

TEST_F(StreamConnection, ArgumentsOutsideTheRangeAreRefused) {
    const std::vector<Message> messages = {Channel("AB", "one"), Channel("AB", "two")};
    const std::vector<NuvixMessage> plain = Plain(messages);  // points into messages
    EXPECT_EQ(connection.PublishMessages(plain.data(), -1, nullptr), NUVIX_INVALID_DATA);
    EXPECT_EQ(connection.PublishMessages(nullptr, 2, nullptr), NUVIX_INVALID_DATA);
    EXPECT_EQ(connection.PublishMessages(nullptr, 0, nullptr), 0);
    EXPECT_TRUE(stream.Bytes().empty());
    EXPECT_EQ(connection.PublishMessages(plain.data(), 2, nullptr), 2);  // results are optional
    EXPECT_EQ(stream.Writes().size(), 1u);
}

// A write that fails after part of its bytes: the messages whose lines went
// out whole were written, the rest were not, and the connection ends (the
// next line would continue the one cut off).
TEST_F(StreamConnection, AWriteCutOffHalfWaySettlesEachMessageByItsLines) {
    const std::vector<Message> messages = ShortChannelMessages(10, 14);  // lines of 20 bytes
    stream.failingCall = 0;
    stream.acceptBeforeFailing = 3 * 20 + 7;
    int written = 0;
    const std::vector<int> results = PublishTogether(connection, messages, &written);
    std::vector<int> expected(10, NUVIX_SEND_FAILED);
    expected[0] = expected[1] = expected[2] = 14;
    EXPECT_EQ(results, expected);
    EXPECT_EQ(written, 3);
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(PublishTogether(connection, messages, &written), std::vector<int>(10, NUVIX_SEND_FAILED));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(stream.Writes().size(), 1u);
}

// A write refused whole (nothing went out, the connection stays) while a
// message is between its blocks: that message fails as it would alone (no
// later block of it goes out), and the messages after it go one by one.
TEST_F(StreamConnection, AFailedWriteEndsTheGatheringAndTheRestGoOneByOne) {
    connection.SetBlockSize(16);
    std::vector<Message> messages = ShortChannelMessages(3, 14);
    messages.push_back(Named("IJ", std::string(40, 'p'), "three"));  // three blocks
    for (const Message& m : ShortChannelMessages(3, 14)) messages.push_back(m);
    stream.failingCall = 1;  // the write of the second block
    stream.acceptBeforeFailing = 0;
    int written = 0;
    const std::vector<int> results = PublishTogether(connection, messages, &written);
    EXPECT_EQ(results, (std::vector<int>{14, 14, 14, NUVIX_SEND_FAILED, 14, 14, 14}));
    EXPECT_EQ(written, 6);
    EXPECT_TRUE(stream.IsOpen());
    ASSERT_EQ(stream.Writes().size(), 5u);
    EXPECT_EQ(stream.Writes()[1], 0);
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(stream.Writes()[i], 20);
    // Nothing of IJ after its first block.
    EXPECT_EQ(stream.Bytes().find("IJ", 3 * 20 + 10), std::string::npos);
}

// The ids of gathered messages stay held until their line is written: no
// two messages of one write share an id, as they could if each were let go
// as its publisher returned (200 draws from 8192 values would collide).
TEST_F(StreamConnection, IdsStayHeldUntilTheirLinesAreWritten) {
    connection.messageIdDraw = nullptr;
    std::vector<Message> messages;
    for (int i = 0; i < 200; ++i) messages.push_back(Subject("news", "s" + std::to_string(i)));
    EXPECT_EQ(PublishTogether(connection, messages).size(), 200u);
    ASSERT_EQ(stream.Writes().size(), 1u);
    std::vector<int> ids;
    size_t at = 0;
    for (size_t end; (end = stream.Bytes().find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = stream.Bytes().substr(at, end + 1 - at);
        UnscrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), kSeed);
        const size_t nameEnd = 13 + static_cast<size_t>(static_cast<uint8_t>(line[12]) - 32);
        ids.push_back(static_cast<uint8_t>(line[nameEnd + 1]) | (static_cast<uint8_t>(line[nameEnd + 2]) << 8));
    }
    ASSERT_EQ(ids.size(), 200u);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
}  // namespace nuvix
