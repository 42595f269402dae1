#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/NuvixEventListener.h"
#include "protocol/LineScramble.h"
#include "connection/Nuvix2TCP.h"
#include "tests/protocol/BlockLines.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace {

using testing::Feed;
using testing::RecordingSink;
using testing::Scrambled;
using testing::ScriptedPeer;
using testing::Unscrambled;

constexpr int32_t kSeed = 0x5A3C71;

class Router : public ::testing::Test {
protected:
    void SetUp() override { connection.scrambleSeed = kSeed; }
    bool NothingHappened() { return sink.channels.empty() && sink.subjects.empty() && sink.statuses.empty(); }

    RecordingSink sink;
    Nuvix2TCP connection{&sink};
};

TEST_F(Router, HelloLineIsDeliveredAsOneChannelMessage) {
    Feed(connection, "ABCDhello\r\n");

    ASSERT_EQ(sink.channels.size(), 1u);
    const auto& m = sink.channels[0];
    EXPECT_EQ(m.code, "ABCD");
    EXPECT_EQ(m.codeLength, 4);
    EXPECT_FALSE(m.hasName);
    EXPECT_EQ(m.data, "hello");
    EXPECT_TRUE(m.zeroAfterData);
    EXPECT_TRUE(sink.statuses.empty());
}

TEST_F(Router, SingleBlockLinesByLength) {
    struct Case {
        std::string line;
        bool delivered;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"ABCD\r\n", false, ""},                                // no data byte
        {"ABC\r\n", false, ""},                                 // shorter than the code
        {"A", false, ""},                                       // a cut last line
        {"ABCDx\r\n", true, "x"},                               // one data byte
        {std::string("ABCD\x01Z\r\n"), true, "\x01Z"},          // 8 bytes: the mark is data
        {std::string("ABCD\x0aZ\x00\r\n", 9), true, std::string("\x0aZ\x00", 3)},  // sent as is
    };
    for (const Case& c : cases) {
        RecordingSink caseSink;
        Nuvix2TCP caseConnection(&caseSink);
        Feed(caseConnection, c.line);
        EXPECT_TRUE(caseSink.statuses.empty());
        ASSERT_EQ(caseSink.channels.size(), c.delivered ? 1u : 0u) << c.line.size() << "-byte line";
        if (c.delivered) {
            EXPECT_EQ(caseSink.channels[0].data, c.data);
            EXPECT_TRUE(caseSink.channels[0].zeroAfterData);
        }
    }
}

TEST_F(Router, FromNineBytesOnTheMarkMakesABlockLine) {
    // 9 bytes: a block line whose id would run into the line end: dropped.
    Feed(connection, std::string("ABCD\x01 \x02\r\n"));
    EXPECT_TRUE(NothingHappened());

    // 10 bytes: a continuation block for id 513 with nothing pending.
    Feed(connection, std::string("ABCD\x01 \x02\x01\r\n"));
    EXPECT_TRUE(sink.channels.empty());
    ASSERT_EQ(sink.statuses.size(), 1u);
    EXPECT_EQ(sink.statuses[0].code, -121);
    EXPECT_EQ(sink.statuses[0].text, "513 - Received unknown block message error");
}

TEST_F(Router, ChannelCodeEndsAtItsZeroByte) {
    Feed(connection, std::string("AB\0Dxyz\r\n", 9));

    ASSERT_EQ(sink.channels.size(), 1u);
    EXPECT_EQ(sink.channels[0].code, "AB");
    EXPECT_EQ(sink.channels[0].codeLength, 2);
    EXPECT_EQ(sink.channels[0].data, "xyz");

    // A zero first byte: an empty code, the data right behind its zero byte.
    Feed(connection, std::string("\0BCDx\r\n", 7));
    ASSERT_EQ(sink.channels.size(), 2u);
    EXPECT_EQ(sink.channels[1].code, "");
    EXPECT_EQ(sink.channels[1].codeLength, 0);
    EXPECT_EQ(sink.channels[1].data, "x");
    EXPECT_TRUE(sink.channels[1].zeroAfterData);
}

TEST(Delivery, CopiesWithAZeroAfterTheDataAndDropsEmptyMessages) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    const uint8_t data[] = {'a', 'b', 'c', 'd'};

    connection.DeliverChannelMessage("ABCD", "name", data, 3);
    connection.DeliverChannelMessage("ABCD", nullptr, data, 0);
    connection.DeliverChannelMessage("ABCD", nullptr, data, -1);
    connection.DeliverSubjectMessage("news", nullptr, data, 2, 0, -7);
    connection.DeliverSubjectMessage("news", "head", data, 1, 3, 4);
    connection.DeliverSubjectMessage("news", nullptr, data, 0, 0, 0);

    ASSERT_EQ(sink.channels.size(), 1u);
    EXPECT_EQ(sink.channels[0].name, "name");
    EXPECT_EQ(sink.channels[0].data, "abc");
    EXPECT_TRUE(sink.channels[0].zeroAfterData);
    ASSERT_EQ(sink.subjects.size(), 2u);
    EXPECT_EQ(sink.subjects[0].subject, "news");
    EXPECT_EQ(sink.subjects[0].data, "ab");
    EXPECT_TRUE(sink.subjects[0].zeroAfterData);
    EXPECT_FALSE(sink.subjects[0].hasHeaderText);
    EXPECT_EQ(sink.subjects[0].number2, -7);
    EXPECT_TRUE(sink.subjects[1].hasHeaderText);
    EXPECT_EQ(sink.subjects[1].number1, 3);
    EXPECT_EQ(sink.subjects[1].number2, 4);
}

// Keeps what the sink was handed: the pointers, and the texts and data read
// through them during the call.
class PointerSink final : public NuvixEventListener {
public:
    virtual ~PointerSink() = default;
    void OnStatus(int, const char*) override {}
    void OnChannelMessage(const char* channelCode, int channelLength, const char* messageName,
                          const unsigned char* bytes, int length) override {
        Keep(channelCode, messageName, bytes, length);
        codeLength = channelLength;
    }
    void OnSubjectMessage(const char* subject, const char* headerText, const unsigned char* bytes, int length, int,
                          int) override {
        Keep(subject, headerText, bytes, length);
    }

    const void* firstPointer = nullptr;
    const void* secondPointer = nullptr;
    const void* dataPointer = nullptr;
    std::string first, second, data;
    int codeLength = -1;
    bool zeroAfterData = false;

private:
    void Keep(const char* a, const char* b, const unsigned char* bytes, int length) {
        firstPointer = a;
        secondPointer = b;
        dataPointer = bytes;
        first = a;
        second = b != nullptr ? b : "<none>";
        data.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        zeroAfterData = bytes[length] == 0;
    }
};

TEST(Delivery, TheSinkIsHandedCopiesOfEveryText) {
    PointerSink sink;
    Nuvix2TCP connection(&sink);
    const char code[] = "AB";
    const char name[] = "price";
    const uint8_t data[] = {'x', 'y', 'z', '!'};

    connection.DeliverChannelMessage(code, name, data, 3);
    EXPECT_EQ(sink.first, "AB");
    EXPECT_EQ(sink.codeLength, 2);
    EXPECT_EQ(sink.second, "price");
    EXPECT_EQ(sink.data, "xyz");
    EXPECT_TRUE(sink.zeroAfterData);
    EXPECT_NE(sink.firstPointer, static_cast<const void*>(code));
    EXPECT_NE(sink.secondPointer, static_cast<const void*>(name));
    EXPECT_NE(sink.dataPointer, static_cast<const void*>(data));

    const char subject[] = "news";
    const char header[] = "head";
    connection.DeliverSubjectMessage(subject, header, data, 4, 0, 0);
    EXPECT_EQ(sink.first, "news");
    EXPECT_EQ(sink.second, "head");
    EXPECT_EQ(sink.data, "xyz!");
    EXPECT_TRUE(sink.zeroAfterData);
    EXPECT_NE(sink.firstPointer, static_cast<const void*>(subject));
    EXPECT_NE(sink.secondPointer, static_cast<const void*>(header));
    EXPECT_NE(sink.dataPointer, static_cast<const void*>(data));

    connection.DeliverSubjectMessage(subject, nullptr, data, 1, 0, 0);
    EXPECT_EQ(sink.second, "<none>");
    EXPECT_EQ(sink.data, "x");
}

TEST(Delivery, WithoutASinkNothingIsCalled) {
    Nuvix2TCP connection(nullptr);
    Feed(connection, "ABCDhello\r\n");
    Feed(connection, testing::ChannelFirstBlock("ABCD", 0x0203, "n", "3", "abc"));
    Feed(connection, Scrambled(testing::SubjectFirstBlock("news", 0x0203, "2", "ab"), 0));
    Feed(connection, std::string("ABCD\x01 \x02\x01\r\n"));  // would report -121
}

// The plain acknowledgement request: flags with 0x10, byte 4 as given, the
// five echoed bytes at 14, the two length bytes, the n variable bytes, then
// `tail` (not echoed) and CR LF.
std::string AckRequest(char byte4, int first, int second, const std::string& variable,
                       const std::string& tail = "") {
    std::string line = "%Pqr";
    line += byte4;
    line += "fghijklmn";  // 5..13
    line += "12345";      // 14..18
    line += static_cast<char>(first + 32);
    line += static_cast<char>(second + 32);
    return line + variable + tail + "\r\n";
}

class AckRouter : public Router {
protected:
    void SetUp() override {
        Router::SetUp();
        ASSERT_TRUE(peer.Listening());
        ASSERT_EQ(connection.channel.Open("127.0.0.1", peer.Port()), 1);
        ASSERT_TRUE(peer.Accept());
    }
    std::string NextReply() { return Unscrambled(peer.ReadLine(), kSeed); }

    ScriptedPeer peer;
};

TEST_F(AckRouter, ReplyEchoesBytes14To20PlusN) {
    Feed(connection, Scrambled(AckRequest('A', 0, 0, ""), kSeed));
    Feed(connection, Scrambled(AckRequest('A', 2, 3, "VWXYZ"), kSeed));
    Feed(connection, Scrambled(AckRequest('A', 1, 0, "Q", "tail"), kSeed));

    EXPECT_EQ(NextReply(), "x$ja12345  \r\n");
    EXPECT_EQ(NextReply(), "x$ja12345\"#VWXYZ\r\n");
    EXPECT_EQ(NextReply(), "x$ja12345! Q\r\n");
    EXPECT_TRUE(NothingHappened());
}

TEST_F(AckRouter, RequestsWithoutTheReplyBitOrUnanswerableAreDroppedSilently) {
    const std::vector<std::string> dropped = {
        AckRequest('\x3f', 0, 0, ""),                 // byte 4 without 0x40
        AckRequest('A', -1, 0, ""),                   // length byte below 32
        AckRequest('A', 0, -32, "x"),                 // second one zero... and below 32
        AckRequest('A', 5, 0, "abc"),                 // n runs past the content
        AckRequest('A', 2, 2, "abc"),                 // n reaches the CR
        AckRequest('A', 0, 0, "").substr(0, 22),      // byte 20 is the CR position
        AckRequest('A', 0, 0, "").substr(0, 19) + "\r\n",  // no length bytes
        "%P\r\n",                                     // no byte 4
        "%Pqr",                                       // cut, no byte 4
        "%P",
        "%",
    };
    for (const std::string& line : dropped) Feed(connection, Scrambled(line, kSeed));
    // The first reply the peer sees is the one to this valid request.
    Feed(connection, Scrambled(AckRequest('A', 0, 1, "K"), kSeed));

    EXPECT_EQ(NextReply(), "x$ja12345 !K\r\n");
    EXPECT_TRUE(NothingHappened());
}

TEST_F(Router, ShortOrGarbledSubjectLinesAreDroppedWithoutReport) {
    const std::string good = testing::SubjectFirstBlock("news", 0x0203, "5", "hello");
    const size_t idEnd = good.find("5\x01hello");  // offset 16 + L
    std::string badLength = good;
    badLength[12] = 31;                  // name length below 0
    std::string longName = good;
    longName[12] = static_cast<char>(32 + 60);  // name beyond the line
    const std::vector<std::string> dropped = {
        good.substr(0, idEnd - 1) + "\r\n",  // id low byte missing
        good.substr(0, idEnd - 2) + "\r\n",  // id missing
        good.substr(0, 13) + "\r\n",         // nothing after the length byte
        good.substr(0, 12) + "\r\n",         // no length byte
        good.substr(0, 14),                  // cut mid-name, no line end
        badLength,
        longName,
        "%A\r\n",
        "%",
    };
    for (const std::string& line : dropped) Feed(connection, Scrambled(line, kSeed));
    EXPECT_TRUE(NothingHappened());

    // The smallest readable header: an id and no body is a broken first block.
    Feed(connection, Scrambled(good.substr(0, idEnd) + "\r\n", kSeed));
    ASSERT_EQ(sink.statuses.size(), 1u);
    EXPECT_EQ(sink.statuses[0].code, -123);
    EXPECT_EQ(sink.statuses[0].text, "news - Receiveing subject message error");

    Feed(connection, Scrambled(good, kSeed));
    ASSERT_EQ(sink.subjects.size(), 1u);
    EXPECT_EQ(sink.subjects[0].data, "hello");
}

// A dispatcher that refuses a line sees it a second time, unscrambled; this
// shows in the line itself: a refused plain control line is changed in place.
TEST_F(Router, RefusedControlLineIsUnscrambledOnce) {
    const std::string plain = "xzzz something\r\n";
    std::string line = Scrambled(plain, kSeed);
    connection.HandleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()));
    EXPECT_EQ(line, plain);

    // A recognised plain line is left as it came.
    std::string ping = "xack\r\n";
    connection.HandleLine(reinterpret_cast<uint8_t*>(&ping[0]), 0, static_cast<int>(ping.size()));
    EXPECT_EQ(ping, "xack\r\n");
}

}  // namespace
}  // namespace nuvix
