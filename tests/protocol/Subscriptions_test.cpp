#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
#include "tests/protocol/ConnectedPeer.h"
#include "tests/support/RecordingSink.h"

namespace nuvix {
namespace {

using testing::RecordingSink;
using testing::StatusEvent;

constexpr int32_t kSeed = 0x5EED1234;

class SubscriptionsAtPeer : public testing::ConnectedPeerTest {
protected:
    SubscriptionsAtPeer() : ConnectedPeerTest(kSeed) {}
};

struct ChannelCase {
    const char* list;
    std::string piece;
};

TEST_F(SubscriptionsAtPeer, ChannelListsAreRewrittenAndJoinedWithCommas) {
    const std::vector<ChannelCase> cases = {
        {"AB, CD", "\"AB,\"CD"},
        {"0x4142-0x4150", "4142-50"},
        {"AB-AZ", "\"AB-Z"},
        {"xyz,0x41", "xyz,41"},
        {"0X41-xQ", "41-xQ"},           // upper-case prefix; an x range end goes unchanged
        {" ,, AB ,  ,CD,", "\"AB,\"CD"},  // runs of delimiters separate nothing
        {"A-B-C", "\"A-C"},             // cut at the first hyphen; the end's last character
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(connection.SubscribeChannels(c.list), NUVIX_OK);
        EXPECT_EQ(peer.ReadLine(), "xsub " + c.piece + "\r\n");
    }
    EXPECT_EQ(connection.UnsubscribeChannels("AB, 0x41"), NUVIX_OK);
    EXPECT_EQ(peer.ReadLine(), "xunsub \"AB,41\r\n");  // written plain, not scrambled
}

TEST_F(SubscriptionsAtPeer, ChannelListsThatWriteNothing) {
    // Empty range parts, only delimiters: result 0 and no line.
    for (const char* list : {"AB-", "-AB", "CD, AB-", " , ,"}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(connection.SubscribeChannels(list), NUVIX_OK);
        EXPECT_EQ(connection.UnsubscribeChannels(list), NUVIX_OK);
    }
    // Missing or empty lists, and names holding a line break, are refused.
    EXPECT_EQ(connection.SubscribeChannels(nullptr), NUVIX_INVALID_CHANNEL);
    EXPECT_EQ(connection.SubscribeChannels(""), NUVIX_INVALID_CHANNEL);
    EXPECT_EQ(connection.UnsubscribeChannels(""), NUVIX_INVALID_CHANNEL);
    // So are lists with a hexadecimal name, or range end, that is not
    // followed by hexadecimal digits only: the server could not read it.
    for (const char* list : {"AB,C\rD", "AB\n", "AB,CD\r\nxquit", "\n", "0x", "AB-0x", "0x+f", "0x f", "0x-1"}) {
        EXPECT_EQ(connection.SubscribeChannels(list), NUVIX_INVALID_CHANNEL);
        EXPECT_EQ(connection.UnsubscribeChannels(list), NUVIX_INVALID_CHANNEL);
    }
    ExpectNothingWritten();
    EXPECT_TRUE(sink.Statuses().empty());
}

// Names beginning with x travel unchanged, so their lengths set the joined
// length exactly.
std::string XName(size_t length) { return "x" + std::string(length - 1, 'a'); }


TEST_F(SubscriptionsAtPeer, LongJoinedListsAreCutAtTheLastCommaWithinTheLimit) {
    const std::string a1000 = XName(1000);
    const std::string b11 = XName(11);
    const std::string b12 = XName(12);
    const std::string a1012 = XName(1012);
    const std::string c500 = XName(500);
    const std::string d100 = XName(100);
    const std::string long1500 = XName(1500);
    const std::string long1013 = XName(1013);

    struct Case {
        std::string list;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {a1000 + "," + b11, {a1000 + "," + b11}},        // exactly 1012: one line
        {a1000 + "," + b12, {a1000, b12}},               // 1013: cut at the comma
        {a1012 + "," + b11, {a1012, b11}},               // comma at index 1012 itself
        {c500 + "," + c500 + "," + d100, {c500 + "," + c500, d100}},  // the last comma, not the first
        {long1500, {long1500}},                          // no comma at all: whole
        {long1013 + ",xb", {long1013 + ",xb"}},           // first comma past index 1012: whole
        {a1000 + "," + b12 + "," + c500 + "," + c500, {a1000, b12 + "," + c500, c500}},
        // The limit applies to the joined entries, not to the list:
        // this list has 1012 characters, but the quote marker makes 1013.
        {a1000 + ",ABCDEFGHIJK", {a1000, "\"ABCDEFGHIJK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.size());
        EXPECT_EQ(connection.SubscribeChannels(c.list.c_str()), NUVIX_OK);
        for (const std::string& piece : c.lines) EXPECT_EQ(peer.ReadLine(), "xsub " + piece + "\r\n");
    }
    EXPECT_EQ(connection.UnsubscribeChannels((a1000 + "," + b12).c_str()), NUVIX_OK);
    EXPECT_EQ(peer.ReadLine(), "xunsub " + a1000 + "\r\n");
    EXPECT_EQ(peer.ReadLine(), "xunsub " + b12 + "\r\n");
    ExpectNothingWritten();
}

TEST_F(SubscriptionsAtPeer, SubjectLinesTakeThePrefixRuleAndAreScrambled) {
    EXPECT_EQ(connection.SubscribeSubjects("ABC, STOCK,%Qorders"), 3);
    const std::vector<std::string> expected = {"x$js %TABC\r\n", "x$js STOCK\r\n", "x$js %Qorders\r\n"};
    for (const std::string& line : expected) {
        const std::string received = peer.ReadLine();
        EXPECT_NE(received, line);                              // scrambled on the wire ...
        EXPECT_EQ(testing::Unscrambled(received, kSeed), line);  // ... and plain once unscrambled
    }

    EXPECT_EQ(connection.UnsubscribeSubjects("A, B,C"), 3);
    EXPECT_EQ(ReadUnscrambled(), "x$ju %TA\r\n");
    EXPECT_EQ(ReadUnscrambled(), "x$ju %TB\r\n");
    EXPECT_EQ(ReadUnscrambled(), "x$ju %TC\r\n");

    // Only delimiters: nothing to send.
    EXPECT_EQ(connection.SubscribeSubjects(" ,,"), 0);
    ExpectNothingWritten();
    EXPECT_TRUE(sink.Statuses().empty());
}

TEST_F(SubscriptionsAtPeer, SubjectsTooLongOrHoldingLineBreaksAreSkippedAndReported) {
    const std::string s221(221, 'n');
    const std::string s222(222, 'm');
    const std::string list = s222 + ",bad\rname, " + s221 + ",split\nline,ok";
    EXPECT_EQ(connection.SubscribeSubjects(list.c_str()), 2);
    const std::string first = ReadUnscrambled();
    EXPECT_EQ(first, "x$js %T" + s221 + "\r\n");
    EXPECT_EQ(first.size(), 5 + 223 + 2u);
    EXPECT_EQ(ReadUnscrambled(), "x$js %Tok\r\n");
    ExpectNothingWritten();

    const std::vector<StatusEvent> statuses = sink.Statuses();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].code, NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(statuses[0].text, s222 + " - Subject name too long");
    EXPECT_EQ(statuses[1].code, NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(statuses[1].text, "bad\rname - Subject name not valid");
    EXPECT_EQ(statuses[2].code, NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(statuses[2].text, "split\nline - Subject name not valid");

    EXPECT_EQ(connection.SubscribeSubjects(nullptr), NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(connection.UnsubscribeSubjects(""), NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(sink.Statuses().size(), 3u);  // no report for a missing list
}

TEST(SubscriptionsOnClosedConnection, WritesFailWithTheirCodesAndReports) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    EXPECT_EQ(connection.SubscribeChannels("AB,CD"), NUVIX_SEND_FAILED);
    EXPECT_EQ(connection.UnsubscribeChannels("AB"), NUVIX_SEND_FAILED);
    EXPECT_TRUE(sink.Statuses().empty());  // channel failures are not reported

    EXPECT_EQ(connection.SubscribeSubjects("A,B"), 0);
    EXPECT_EQ(connection.UnsubscribeSubjects("C"), 0);
    const std::vector<StatusEvent> statuses = sink.Statuses();
    ASSERT_EQ(statuses.size(), 3u);
    for (const StatusEvent& s : statuses) EXPECT_EQ(s.code, NUVIX_SEND_FAILED);
    EXPECT_EQ(statuses[0].text, "Failed to send subscription");
    EXPECT_EQ(statuses[1].text, "Failed to send subscription");
    EXPECT_EQ(statuses[2].text, "Failed to send unsubscription");
}

}  // namespace
}  // namespace nuvix
