#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
#include "protocol/PayloadEncodings.h"
#include "protocol/WireLayout.h"
#include "tests/protocol/ConnectedPeer.h"
#include "tests/support/RecordingSink.h"

namespace nuvix {
namespace {

using testing::RecordingSink;

constexpr int32_t kSeed = 0x2B1A;
const std::string kCrLf = "\r\n";

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int Length(const std::string& s) { return static_cast<int>(s.size()); }
uint8_t At(const std::string& s, size_t i) { return static_cast<uint8_t>(s.at(i)); }

std::string Ordinary(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
    return s;
}

std::string EveryByteValue(size_t repeats) {
    std::string s;
    for (size_t r = 0; r < repeats; ++r)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

std::string Decoded(const std::string& encoded) {
    std::string out(encoded.size(), '\0');
    const int n = EscapeDecode(reinterpret_cast<uint8_t*>(&out[0]), 0, Bytes(encoded), 0, Length(encoded));
    out.resize(static_cast<size_t>(n));
    return out;
}

// One block-form line as the reader sees it. Fields of the first block only
// stay empty in continuation blocks.
struct Block {
    std::string code;  // channel lines: the four code bytes
    std::string subject;
    uint8_t mark = 0;
    int id = -1;
    bool first = false;
    std::string name;   // channel first blocks: the message name
    std::string total;  // first blocks: the decimal total length
    std::string encoded;
};

// Splits "text 0x01 rest" at the first 0x01 from `from`.
bool TakeField(const std::string& line, size_t& from, std::string& field) {
    const size_t sep = line.find('\x01', from);
    if (sep == std::string::npos) return false;
    field = line.substr(from, sep - from);
    from = sep + 1;
    return true;
}

Block ParseChannelBlock(const std::string& line) {
    Block b;
    EXPECT_GE(line.size(), 10u);
    EXPECT_EQ(line.substr(line.size() - 2), kCrLf);
    b.code = line.substr(0, 4);
    EXPECT_EQ(At(line, 4), 0x01);
    b.mark = At(line, 5);
    b.id = At(line, 6) | (At(line, 7) << 8);
    b.first = b.mark == 0x1F;
    size_t at = 8;
    if (b.first) {
        EXPECT_TRUE(TakeField(line, at, b.name));
        EXPECT_TRUE(TakeField(line, at, b.total));
    }
    b.encoded = line.substr(at, line.size() - 2 - at);
    return b;
}

Block ParseSubjectBlock(const std::string& line) {
    Block b;
    EXPECT_GE(line.size(), 18u);
    EXPECT_EQ(line.substr(line.size() - 2), kCrLf);
    EXPECT_EQ(line.substr(0, 12), std::string("%  \xFF        ", 12));
    const size_t length = At(line, 12) - 0x20u;
    b.subject = line.substr(13, length);
    b.mark = At(line, 13 + length);
    b.id = At(line, 14 + length) | (At(line, 15 + length) << 8);
    b.first = b.mark == 0x1F;
    size_t at = 16 + length;
    if (b.first) { EXPECT_TRUE(TakeField(line, at, b.total)); }
    b.encoded = line.substr(at, line.size() - 2 - at);
    return b;
}

class PublishingAtPeer : public testing::ConnectedPeerTest {
protected:
    PublishingAtPeer() : ConnectedPeerTest(kSeed) {}

    void SetUp() override {
        ConnectedPeerTest::SetUp();
        connection.SetBlockDelay(10);  // the shortest pause between blocks
    }

    // Reads the channel blocks of one message until its payload is complete;
    // checks the marks and the shared id on the way.
    std::vector<Block> ReadChannelMessage(const std::string& expectedCode, const std::string& expectedName,
                                          const std::string& payload) {
        std::vector<Block> blocks;
        std::string decoded;
        uint8_t mark = 0x1F;
        while (decoded.size() < payload.size()) {
            const std::string line = peer.ReadLine();
            if (line.empty()) break;
            blocks.push_back(ParseChannelBlock(line));
            const Block& b = blocks.back();
            EXPECT_EQ(b.code, expectedCode);
            EXPECT_EQ(b.mark, mark);
            EXPECT_EQ(b.id, blocks.front().id);
            if (blocks.size() == 1) {
                EXPECT_EQ(b.name, expectedName);
                EXPECT_EQ(b.total, std::to_string(payload.size()));
            }
            decoded += Decoded(b.encoded);
            mark = mark == 0xFF ? 0x20 : static_cast<uint8_t>(mark + 1);
        }
        EXPECT_EQ(decoded, payload);
        return blocks;
    }
};

struct RefusalCase {
    const char* channel;
    const char* messageName;
    const char* payload;  // null: no payload
    int length;
    int expected;
};

TEST_F(PublishingAtPeer, BadChannelMessagesAreRefusedBeforeAnythingIsWritten) {
    const std::vector<RefusalCase> cases = {
        {"A", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"ABCDEFGHIJK", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {nullptr, nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"xAB", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"%AB", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"ABCDE", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},  // plain names: at most 4
        {"0x", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"0x123", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"0x4G", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"0x41424344", "bad\rname", "abc", 3, NUVIX_INVALID_CHANNEL},
        // Line breaks, and code bytes that would cut the line or make it
        // read as a control or subject line.
        {"A\rB", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"AB\n", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"0x0A", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"0x410d", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"0x78", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"0x2541", nullptr, "abc", 3, NUVIX_INVALID_CHANNEL},
        {"AB", "T\r1", "abc", 3, NUVIX_INVALID_CHANNEL},
        {"AB", "T1\n", "abc", 3, NUVIX_INVALID_CHANNEL},
        {"AB", "T\x01" "1", "abc", 3, NUVIX_INVALID_CHANNEL},
        // Payload checks come after the name's shape, before its code.
        {"AB", nullptr, nullptr, 3, NUVIX_INVALID_DATA},
        {"AB", nullptr, "abc", 0, NUVIX_INVALID_DATA},
        {"AB", "T1", "abc", -1, NUVIX_INVALID_DATA},
        {"0x4G", nullptr, nullptr, 3, NUVIX_INVALID_DATA},
        {"x", nullptr, nullptr, 3, NUVIX_INVALID_CHANNEL},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.channel != nullptr ? c.channel : "(null)");
        EXPECT_EQ(connection.PublishChannelMessage(c.channel, c.messageName,
                                                   reinterpret_cast<const uint8_t*>(c.payload), c.length),
                  c.expected);
    }
    ExpectNothingWritten();
    EXPECT_TRUE(sink.Statuses().empty());
}

TEST_F(PublishingAtPeer, ChannelCodesOpenShortFormLines) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"AB", std::string("AB\0\0", 4)},
        {"ABCD", "ABCD"},
        {"0x41", std::string("A\0\0\0", 4)},
        {"0x41424344", "ABCD"},
        {"0X4a62", std::string("Jb\0\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(connection.PublishChannelMessage(c.first, nullptr, Bytes("abc"), 3), 3);
        EXPECT_EQ(peer.ReadLine(), c.second + "abc" + kCrLf);
    }
}

// A receiver keeps a channel code up to its first zero byte and matches
// continuation blocks against all four bytes, so a zero byte may only fill
// the end of a code.
TEST_F(PublishingAtPeer, ChannelCodesMayHoldZeroBytesOnlyAtTheEnd) {
    struct CodeCase {
        const char* name;
        const char* code;  // null: refused
    };
    const std::vector<CodeCase> cases = {
        {"0x0041", nullptr},          {"0x000041", nullptr}, {"0x00000041", nullptr},
        {"0x41004200", nullptr},      {"0x00414243", nullptr}, {"0x41424300", "ABC\0"},
        {"0x4100", "A\0\0\0"},        {"0x41420000", "AB\0\0"}, {"0x41424344", "ABCD"},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.code == nullptr) {
            EXPECT_EQ(connection.PublishChannelMessage(c.name, "m", Bytes("abc"), 3), NUVIX_INVALID_CHANNEL);
            EXPECT_EQ(connection.PublishChannelMessage(c.name, nullptr, Bytes("abc"), 3), NUVIX_INVALID_CHANNEL);
            continue;
        }
        EXPECT_EQ(connection.PublishChannelMessage(c.name, nullptr, Bytes("abc"), 3), 3);
        EXPECT_EQ(peer.ReadLine(), std::string(c.code, 4) + "abc" + kCrLf);
    }
    ExpectNothingWritten();
}

TEST_F(PublishingAtPeer, BlocksOfACodeEndingInZeroBytesReassembleAtAReceiver) {
    const std::string payload = Ordinary(2500);
    ASSERT_EQ(connection.PublishChannelMessage("0x4100", nullptr, Bytes(payload), 2500), 2500);
    RecordingSink receiverSink;
    Nuvix2TCP receiver(&receiverSink);
    for (int i = 0; i < 3; ++i) {
        std::string line = peer.ReadLine();
        ASSERT_FALSE(line.empty());
        receiver.HandleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, Length(line));
    }
    ASSERT_EQ(receiverSink.Channels().size(), 1u);
    EXPECT_EQ(receiverSink.Channels()[0].code, "A");
    EXPECT_EQ(receiverSink.Channels()[0].data, payload);
    EXPECT_TRUE(receiverSink.Statuses().empty());
}

// No receiver built from this library accepts a declared total above its
// cap, so such a payload is refused before its first line.
TEST_F(PublishingAtPeer, PayloadsOverTheReceiveCapAreRefusedBeforeAnythingIsWritten) {
    const std::vector<uint8_t> big(static_cast<size_t>(wire::kMaxMessageTotal) + 1, 'a');
    const int length = wire::kMaxMessageTotal + 1;
    EXPECT_EQ(connection.PublishChannelMessage("AB", nullptr, big.data(), length), NUVIX_INVALID_DATA);
    EXPECT_EQ(connection.PublishChannelMessage("AB", "big", big.data(), length), NUVIX_INVALID_DATA);
    EXPECT_EQ(connection.PublishChannelMessage("AB", "big", big.data(), INT32_MAX), NUVIX_INVALID_DATA);
    EXPECT_EQ(connection.PublishSubjectMessage("ABC", big.data(), length), NUVIX_INVALID_DATA);
    EXPECT_EQ(connection.PublishSubjectMessage("ABC", big.data(), INT32_MAX), NUVIX_INVALID_DATA);
    ExpectNothingWritten();
    EXPECT_TRUE(sink.Statuses().empty());
}

TEST_F(PublishingAtPeer, ShortFormUpTo1012BytesWithoutNameElseBlockForm) {
    const std::string p1012 = Ordinary(1012);
    EXPECT_EQ(connection.PublishChannelMessage("AB", nullptr, Bytes(p1012), 1012), 1012);
    const std::string shortLine = peer.ReadLine();
    EXPECT_EQ(shortLine.size(), 4 + 1012 + 2u);
    EXPECT_EQ(shortLine, std::string("AB\0\0", 4) + p1012 + kCrLf);

    const std::string p1013 = Ordinary(1013);
    EXPECT_EQ(connection.PublishChannelMessage("AB", nullptr, Bytes(p1013), 1013), 1013);
    EXPECT_EQ(ReadChannelMessage(std::string("AB\0\0", 4), "JNuvix", p1013).size(), 2u);

    // An empty name still means block form, named JNuvix.
    EXPECT_EQ(connection.PublishChannelMessage("AB", "", Bytes("abc"), 3), 3);
    EXPECT_EQ(ReadChannelMessage(std::string("AB\0\0", 4), "JNuvix", "abc").size(), 1u);
}

TEST_F(PublishingAtPeer, NamedMessageIsOneEscapeEncodedBlock) {
    const std::string payload("\n" "b\0", 3);
    EXPECT_EQ(connection.PublishChannelMessage("0x41", "T1", Bytes(payload), 3), 3);
    const std::string line = peer.ReadLine();
    ASSERT_EQ(line.size(), 4 + 4 + 2 + 1 + 1 + 1 + 3 + 2u);
    const int id = At(line, 6) | (At(line, 7) << 8);
    EXPECT_EQ(id, connection.lastMessageId.load());  // low byte first
    const std::string expected = std::string("A\0\0\0\x01\x1F", 6) + line.substr(6, 2) + "T1\x01" "3\x01" +
                                 "\x8A" "b\x0E" + kCrLf;
    EXPECT_EQ(line, expected);
    EXPECT_EQ(id & 0x2020, 0x2020);
}

TEST_F(PublishingAtPeer, LargePayloadGoesInBlocksOfBlockSize) {
    const std::string payload = Ordinary(3000);
    EXPECT_EQ(connection.PublishChannelMessage("AB", "big", Bytes(payload), 3000), 3000);
    const std::vector<Block> blocks = ReadChannelMessage(std::string("AB\0\0", 4), "big", payload);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].encoded.size(), 1012u);
    EXPECT_EQ(blocks[1].encoded.size(), 1012u);
    EXPECT_EQ(blocks[2].encoded.size(), 976u);
    EXPECT_EQ(blocks[2].mark, 0x21);

    // A smaller block size and every byte value: each block decodes on its
    // own and together they give the payload back.
    connection.SetBlockSize(100);
    const std::string all = EveryByteValue(2);
    EXPECT_EQ(connection.PublishChannelMessage("CD", nullptr, Bytes(all), Length(all)), Length(all));
    EXPECT_EQ(ReadChannelMessage(std::string("CD\0\0", 4), "JNuvix", all).size(), 6u);
}

TEST_F(PublishingAtPeer, BlockMarkWrapsFromFFTo20) {
    connection.SetBlockSize(16);
    const size_t blockCount = 240;  // marks 1F, 20..FF (224 blocks), then 20 again
    const std::string payload = Ordinary(16 * blockCount);
    EXPECT_EQ(connection.PublishChannelMessage("AB", "wrap", Bytes(payload), Length(payload)), Length(payload));
    const std::vector<Block> blocks = ReadChannelMessage(std::string("AB\0\0", 4), "wrap", payload);
    ASSERT_EQ(blocks.size(), blockCount);
    EXPECT_EQ(blocks[224].mark, 0xFF);
    EXPECT_EQ(blocks[225].mark, 0x20);
    for (const Block& b : blocks) {
        EXPECT_NE(b.mark, 0x00);
        if (&b != &blocks.front()) { EXPECT_NE(b.mark, 0x1F); }
    }
}

TEST_F(PublishingAtPeer, PayloadsTheShortFormWouldBreakGoInBlockForm) {
    const std::vector<std::string> payloads = {
        std::string("ab\ncd"), std::string("ab\rcd"), std::string("ab\0cd", 5), std::string("\x01" "abc"),
        // The whole payload is looked at, up to its last byte at the limit.
        Ordinary(1011) + "\n", Ordinary(1011) + std::string(1, '\0'),
    };
    for (const std::string& p : payloads) {
        EXPECT_EQ(connection.PublishChannelMessage("AB", nullptr, Bytes(p), Length(p)), Length(p));
        EXPECT_EQ(ReadChannelMessage(std::string("AB\0\0", 4), "JNuvix", p).size(), 1u);
    }
    // A 0x01 later in the payload does not matter to a receiver.
    EXPECT_EQ(connection.PublishChannelMessage("AB", nullptr, Bytes("a\x01" "b"), 3), 3);
    EXPECT_EQ(peer.ReadLine(), std::string("AB\0\0a\x01" "b\r\n", 9));
}

// The short-form test goes by words: a breaking byte at any place, in a
// whole word or in the tail, sends the payload in block form, and bytes
// next to the breaking values (or with the high bit set) do not.
TEST_F(PublishingAtPeer, EveryPlaceOfABreakingByteIsSeen) {
    const std::string code("AB\0\0", 4);
    for (const char breaking : {'\n', '\r', '\0'}) {
        for (size_t at = 0; at < 21; ++at) {
            std::string p = Ordinary(21);
            p[at] = breaking;
            EXPECT_EQ(connection.PublishChannelMessage("AB", nullptr, Bytes(p), Length(p)), Length(p));
            EXPECT_EQ(ReadChannelMessage(code, "JNuvix", p).size(), 1u) << int(breaking) << " at " << at;
        }
    }
    for (const char near : {'\x09', '\x0B', '\x0C', '\x0E', '\x01', '\x80', '\x8A', '\x8D', '\xFF'}) {
        const std::string p = "a" + std::string(20, near);
        EXPECT_EQ(connection.PublishChannelMessage("AB", nullptr, Bytes(p), Length(p)), Length(p));
        EXPECT_EQ(peer.ReadLine(), code + p + "\r\n") << int(static_cast<uint8_t>(near));
    }
}

TEST_F(PublishingAtPeer, MessageNameMustLeaveRoomForPayloadInTheFirstLine) {
    const std::string payload = Ordinary(3000);
    // Header 8 + name + 1 + "3000" + 1 may reach 8189: three bytes of window
    // are left, enough for one encoded byte.
    EXPECT_EQ(connection.PublishChannelMessage("AB", std::string(8176, 'n').c_str(), Bytes(payload), 3000),
              NUVIX_INVALID_CHANNEL);
    ExpectNothingWritten();
    const std::string name(8175, 'n');
    EXPECT_EQ(connection.PublishChannelMessage("AB", name.c_str(), Bytes(payload), 3000), 3000);
    const std::vector<Block> blocks = ReadChannelMessage(std::string("AB\0\0", 4), name, payload);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(Decoded(blocks[0].encoded).size(), 1u);  // the rest follows in blocks of 1012, 1012, 975
}

TEST_F(PublishingAtPeer, SubjectHeaderAndNameLength) {
    const std::string s221(221, 's');
    EXPECT_EQ(connection.PublishSubjectMessage(s221.c_str(), Bytes("abc"), 3), 3);
    const std::string line = ReadUnscrambled();
    ASSERT_EQ(line.size(), 13 + 223 + 3 + 1 + 1 + 3 + 2u);
    EXPECT_EQ(At(line, 12), 0xFF);
    const Block b = ParseSubjectBlock(line);
    EXPECT_EQ(b.subject, "%T" + s221);
    EXPECT_EQ(b.mark, 0x1F);
    EXPECT_EQ(b.id, connection.lastMessageId.load());
    EXPECT_EQ(b.total, "3");
    EXPECT_EQ(b.encoded, "abc");

    struct NameCase {
        const char* given;
        std::string sent;
    };
    for (const NameCase& c : {NameCase{"ABC", "%TABC"}, NameCase{"STOCK", "STOCK"}, NameCase{"%Qorders", "%Qorders"},
                              NameCase{"x", "%Tx"}}) {
        EXPECT_EQ(connection.PublishSubjectMessage(c.given, Bytes("z"), 1), 1);
        EXPECT_EQ(ParseSubjectBlock(ReadUnscrambled()).subject, c.sent);
    }

    const std::string s222(222, 's');
    EXPECT_EQ(connection.PublishSubjectMessage(s222.c_str(), Bytes("abc"), 3), NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(connection.PublishSubjectMessage("", Bytes("abc"), 3), NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(connection.PublishSubjectMessage(nullptr, Bytes("abc"), 3), NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(connection.PublishSubjectMessage("a\rb", Bytes("abc"), 3), NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(connection.PublishSubjectMessage("ab\n", Bytes("abc"), 3), NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(connection.PublishSubjectMessage(s222.c_str(), nullptr, 3), NUVIX_INVALID_SUBJECT);
    EXPECT_EQ(connection.PublishSubjectMessage("ABC", nullptr, 0), NUVIX_INVALID_DATA);
    EXPECT_EQ(connection.PublishSubjectMessage("ABC", Bytes("abc"), -1), NUVIX_INVALID_DATA);
    ExpectNothingWritten();
}

TEST_F(PublishingAtPeer, SubjectMessageUnscramblesAndDecodesToThePayload) {
    const std::string payload = EveryByteValue(30);  // 7680 bytes: two blocks of up to 5120
    EXPECT_EQ(connection.PublishSubjectMessage("news", Bytes(payload), Length(payload)), Length(payload));
    std::string decoded;
    std::vector<Block> blocks;
    while (decoded.size() < payload.size()) {
        const std::string wire = peer.ReadLine();
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire.substr(0, 3), "%  ");  // the scramble leaves bytes 0 to 2
        const std::string line = testing::Unscrambled(wire, kSeed);
        EXPECT_NE(line, wire);
        blocks.push_back(ParseSubjectBlock(line));
        EXPECT_EQ(blocks.back().subject, "%Tnews");
        EXPECT_EQ(blocks.back().id, blocks.front().id);
        decoded += Decoded(blocks.back().encoded);
    }
    EXPECT_EQ(decoded, payload);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].total, "7680");
    EXPECT_EQ(Decoded(blocks[0].encoded).size(), 5120u);
    EXPECT_EQ(blocks[1].mark, 0x20);
    EXPECT_FALSE(blocks[1].first);

    // Length 0 is refused like an empty channel message (no receiver
    // delivers a message of no bytes), and nothing is written.
    EXPECT_EQ(connection.PublishSubjectMessage("STOCK", Bytes(""), 0), NUVIX_INVALID_DATA);
    EXPECT_EQ(connection.PublishChannelMessage("AB", nullptr, Bytes(""), 0), NUVIX_INVALID_DATA);
    ExpectNothingWritten();
}

TEST_F(PublishingAtPeer, ConsecutiveMessagesNeverShareAnId) {
    int previous = -1;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(connection.PublishChannelMessage("AB", "m", Bytes("abc"), 3), 3);
        const Block b = ParseChannelBlock(peer.ReadLine());
        EXPECT_NE(b.id, previous);
        previous = b.id;
    }
}

// Draws handed to NextMessageId through its test seam, one after another.
std::vector<int> scriptedDraws;
size_t nextScriptedDraw = 0;
int ScriptedDraw() { return scriptedDraws.at(nextScriptedDraw++ % scriptedDraws.size()); }
int IdOf(int draw) { return (draw & 0xDFDF) | 0x2020; }

TEST(MessageId, RedrawsAValueEqualToThePreviousId) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    connection.messageIdDraw = &ScriptedDraw;
    // 0x1111 first, so the process's last id is known; then a draw equal to
    // the connection's previous id, which is drawn again.
    scriptedDraws = {0x1111, 0x0A0A, 0x0A0A, 0x0303};
    nextScriptedDraw = 0;
    ASSERT_EQ(connection.NextMessageId(), IdOf(0x1111));
    connection.lastMessageId = IdOf(0x0A0A);
    EXPECT_EQ(connection.NextMessageId(), IdOf(0x0303));
    EXPECT_EQ(connection.lastMessageId.load(), IdOf(0x0303));
    EXPECT_EQ(nextScriptedDraw, 4u);

    // The library's generator: never the previous id, always the format.
    connection.messageIdDraw = nullptr;
    for (int i = 0; i < 10000; ++i) {
        const int previous = connection.lastMessageId.load();
        const int next = connection.NextMessageId();
        ASSERT_NE(next, previous);
        ASSERT_EQ(next & 0x2020, 0x2020);  // neither byte can be CR, LF or NUL
        ASSERT_EQ(next & ~0x7FFF, 0);      // drawn from 15 bits
    }
}

TEST(MessageId, NeverRepeatsTheIdLastHandedOutInTheProcess) {
    RecordingSink sink;
    Nuvix2TCP first(&sink);
    Nuvix2TCP second(&sink);
    first.messageIdDraw = &ScriptedDraw;
    second.messageIdDraw = &ScriptedDraw;
    scriptedDraws = {0x4444, 0x4444, 0x0505};
    nextScriptedDraw = 0;
    ASSERT_EQ(first.NextMessageId(), IdOf(0x4444));
    // A fresh connection has no previous id of its own, but the id just
    // handed to the other link is drawn again.
    EXPECT_EQ(second.NextMessageId(), IdOf(0x0505));
}

TEST(PublishingOnClosedConnection, FirstWriteFailsWithSendFailed) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    connection.SetBlockDelay(10);
    const std::string big = Ordinary(3000);
    EXPECT_EQ(connection.PublishChannelMessage("AB", nullptr, Bytes("abc"), 3), NUVIX_SEND_FAILED);
    EXPECT_EQ(connection.PublishChannelMessage("AB", "T1", Bytes(big), 3000), NUVIX_SEND_FAILED);
    EXPECT_EQ(connection.PublishSubjectMessage("ABC", Bytes(big), 3000), NUVIX_SEND_FAILED);
    EXPECT_EQ(connection.PublishSubjectMessage("ABC", Bytes(""), 0), NUVIX_INVALID_DATA);  // refused before any write
    EXPECT_TRUE(sink.Statuses().empty());
}

TEST(PublishingOnClosedConnection, PayloadAtTheReceiveCapIsStillTried) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    const std::vector<uint8_t> atCap(static_cast<size_t>(wire::kMaxMessageTotal), 'a');
    EXPECT_EQ(connection.PublishChannelMessage("AB", "big", atCap.data(), wire::kMaxMessageTotal), NUVIX_SEND_FAILED);
    EXPECT_EQ(connection.PublishSubjectMessage("ABC", atCap.data(), wire::kMaxMessageTotal), NUVIX_SEND_FAILED);
}

}  // namespace
}  // namespace nuvix
