// Block messages end to end: a scripted server sends channel and subject
// block lines over loopback, the connection's receive loop cuts them and
// routes them, and the reassembled messages and status reports reach a
// recording sink. The connection reads a test clock that only the test moves,
// so no message expires while a test runs unless the test says so.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/PartialMessage.h"

#include "connection/Nuvix2TCP.h"
#include "tests/protocol/BlockLines.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace {

using testing::RecordingSink;
using testing::ScriptedPeer;

constexpr int32_t kSeed = 0x2B5E19;
constexpr uint64_t kBase = 13000000000000ULL;  // some day in this century, in ms since 1601
constexpr char kMarkerCode[] = "~~~~";

std::atomic<uint64_t> testNow{kBase};
uint64_t TestClock() { return testNow.load(); }

const char kChannelBroken[] = "Receiving channel large size message error";
const char kSubjectBroken[] = "Receiveing subject message error";
const char kReplaced[] = "Incomplete message is replaced by a later message with same ID";
const char kUnknown[] = "Received unknown block message error";

// --- lines as the server sends them (payloads given raw, escape-encoded here) ---

std::string C1(uint16_t id, const std::string& name, const std::string& total, const std::string& raw,
               const std::string& code = "ABCD") {
    return testing::ChannelFirstBlock(code, id, name, total, testing::Escaped(raw));
}
std::string Cn(uint8_t sequence, uint16_t id, const std::string& raw, const std::string& code = "ABCD") {
    return testing::ChannelContinuation(code, sequence, id, testing::Escaped(raw));
}
// Subject lines travel scrambled; their id bytes must not be zero for that.
std::string S1(const std::string& name, uint16_t id, const std::string& total, const std::string& raw,
               uint32_t number = 0x12345678) {
    return testing::Scrambled(testing::SubjectFirstBlock(name, id, total, testing::Escaped(raw), number), kSeed);
}
std::string Sn(const std::string& name, uint8_t sequence, uint16_t id, const std::string& raw) {
    return testing::Scrambled(testing::SubjectContinuation(name, sequence, id, testing::Escaped(raw)), kSeed);
}

// Every byte value, in an order that puts the escape specials next to each
// other and next to ordinary bytes.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + i / 256) & 0xFF);
    return s;
}

std::string Status(int code, const std::string& text) { return std::to_string(code) + " " + text; }
std::string Status(int code, const std::string& detail, const char* message) {
    return Status(code, detail + " - " + message);
}

// What the sink saw, in a form that prints well when a test fails. Marker
// messages are left out.
struct Seen {
    std::vector<std::string> deliveries;  // "channel CODE NAME: data" / "subject NAME: data"
    std::vector<std::string> statuses;    // "CODE text", "<none>" for a null text
};

// A connection logged in to a scripted peer, its receive loop on a thread.
class BlockRig {
public:
    BlockRig() {
        testNow = kBase;
        connection.clock = &TestClock;
        connection.receiveWaitMs = 50;
        connection.authorized = 1;
        connection.keepAliveTimeout = 86400;
        connection.scrambleSeed = kSeed;
        ready_ = peer.Listening() && connection.channel.Open("127.0.0.1", peer.Port()) == 1 && peer.Accept();
        if (ready_) loop_ = std::thread([this] { connection.ReceiveLoop(); });
    }
    ~BlockRig() {
        connection.Quit();
        if (loop_.joinable()) loop_.join();
    }
    BlockRig(const BlockRig&) = delete;
    BlockRig& operator=(const BlockRig&) = delete;

    bool Ready() const { return ready_; }

    bool Send(const std::vector<std::string>& lines) {
        std::string bytes;
        for (const std::string& line : lines) bytes += line;
        return peer.Send(bytes);
    }

    // Waits until everything sent before has been handled and an expiry pass
    // has run after it: the loop passes the expiry after every receive, so
    // a marker that arrives in a later receive than the previous marker
    // proves that the pass after the previous one has finished.
    bool Settle() {
        for (int i = 0; i < 2; ++i) {
            const size_t n = ++markers_;
            if (!peer.Send(std::string(kMarkerCode) + std::to_string(n) + "\r\n")) return false;
            if (!sink.WaitUntil([&] { return MarkersSeen() >= n; }, 10000)) return false;
        }
        return true;
    }

    Seen Current() {
        std::lock_guard<std::mutex> lock(sink.mutex);
        Seen seen;
        for (const auto& c : sink.channels) {
            if (c.code == kMarkerCode) continue;
            seen.deliveries.push_back("channel " + c.code + " " + (c.hasName ? c.name : "<none>") + ": " + c.data);
        }
        for (const auto& s : sink.subjects) seen.deliveries.push_back("subject " + s.subject + ": " + s.data);
        for (const auto& s : sink.statuses) seen.statuses.push_back(Status(s.code, s.hasText ? s.text : "<none>"));
        return seen;
    }

    // Sends the lines, settles and returns what was seen.
    Seen Run(const std::vector<std::string>& lines) {
        EXPECT_TRUE(Send(lines));
        EXPECT_TRUE(Settle());
        return Current();
    }

    RecordingSink sink;
    Nuvix2TCP connection{&sink};
    ScriptedPeer peer;

private:
    size_t MarkersSeen() const {  // caller holds sink.mutex
        return static_cast<size_t>(std::count_if(sink.channels.begin(), sink.channels.end(),
                                                 [](const testing::ChannelEvent& c) { return c.code == kMarkerCode; }));
    }

    bool ready_ = false;
    size_t markers_ = 0;
    std::thread loop_;
};

// One row of a table test: the lines a fresh rig is sent, and everything the
// sink must have seen after them.
struct RunCase {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> deliveries;
    std::vector<std::string> statuses;
};

// Runs every case on a rig of its own.
void ExpectEachCase(const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        BlockRig rig;
        ASSERT_TRUE(rig.Ready());
        const Seen seen = rig.Run(c.lines);
        EXPECT_EQ(seen.deliveries, c.deliveries);
        EXPECT_EQ(seen.statuses, c.statuses);
    }
}

// A message id whose two bytes are neither zero (the line scramble would not
// restore a subject line holding one) nor a line end.
uint16_t SafeId(int i) { return static_cast<uint16_t>(((0x20 + i) << 8) | 0x21); }

// --- the main paths ---

TEST(BlockReassembly, ThreeBlockChannelMessageIsDeliveredOnceAfterItsLastBlock) {
    BlockRig rig;
    ASSERT_TRUE(rig.Ready());
    const std::string raw = Pattern(2500);
    const uint16_t id = 0x1234;

    Seen seen = rig.Run({C1(id, "prices", "2500", raw.substr(0, 1000)), Cn(32, id, raw.substr(1000, 1000))});
    EXPECT_TRUE(seen.deliveries.empty());
    EXPECT_TRUE(seen.statuses.empty());

    ASSERT_TRUE(rig.Send({Cn(33, id, raw.substr(2000, 500))}));
    ASSERT_TRUE(rig.Settle());
    {
        std::lock_guard<std::mutex> lock(rig.sink.mutex);
        const auto found = std::find_if(rig.sink.channels.begin(), rig.sink.channels.end(),
                                        [](const testing::ChannelEvent& c) { return c.code != kMarkerCode; });
        ASSERT_NE(found, rig.sink.channels.end());
        const auto& m = *found;
        EXPECT_EQ(m.code, "ABCD");
        EXPECT_EQ(m.codeLength, 4);
        EXPECT_TRUE(m.hasName);
        EXPECT_EQ(m.name, "prices");
        EXPECT_EQ(m.data.size(), 2500u);
        EXPECT_TRUE(m.data == raw);
        EXPECT_TRUE(m.zeroAfterData);
    }

    // Delivered means gone from the store: a further block names no message.
    seen = rig.Run({Cn(34, id, "x")});
    EXPECT_EQ(seen.statuses, std::vector<std::string>{Status(-121, "4660", kUnknown)});
    EXPECT_EQ(seen.deliveries.size(), 1u);
}

TEST(BlockReassembly, FirstBlocksHoldingTheWholeMessageBypassTheStore) {
    BlockRig rig;
    ASSERT_TRUE(rig.Ready());
    const uint16_t id = 0x0707;
    const Seen seen = rig.Run({
        C1(id, "held", "6", "abc"),                   // pending under 1799
        C1(id, "whole", "3", "xyz"),                  // complete: the pending one stays
        S1("news", id, "2", "hi", 0xCAFE1234u),       // complete subject message, same id
        Cn(32, id, "def"),                            // still finds "held"
    });
    EXPECT_EQ(seen.deliveries, (std::vector<std::string>{"channel ABCD whole: xyz", "channel ABCD held: abcdef",
                                                         "subject news: hi"}));
    EXPECT_TRUE(seen.statuses.empty());

    std::lock_guard<std::mutex> lock(rig.sink.mutex);
    ASSERT_EQ(rig.sink.subjects.size(), 1u);
    const auto& s = rig.sink.subjects[0];
    EXPECT_FALSE(s.hasHeaderText);
    EXPECT_EQ(s.number1, 0);
    EXPECT_EQ(static_cast<uint32_t>(s.number2), 0xCAFE1234u);
    EXPECT_TRUE(s.zeroAfterData);
}

// Each continuation carries the two bytes its sequence byte stands for;
// the message is "ab" + "cd" + "ef", total 6.
TEST(BlockReassembly, SequenceBytesRepeatsAndGaps) {
    struct Case {
        const char* what;
        bool subject;
        std::vector<uint8_t> sequences;
        bool delivered;  // otherwise broken at the last block
    };
    const Case cases[] = {
        {"subject in order", true, {32, 33}, true},
        {"subject repeat tolerated", true, {32, 32, 33}, true},
        {"subject repeat twice", true, {32, 32, 32, 33}, true},
        {"subject 255 before 32 is a repeat", true, {255, 32, 33}, true},
        {"subject gap", true, {32, 34}, false},
        {"subject skips 32", true, {33}, false},
        {"channel in order", false, {32, 33}, true},
        {"channel repeat breaks", false, {32, 32}, false},
        {"channel 255 before 32 breaks", false, {255}, false},
        {"channel skips 32", false, {33}, false},
    };
    auto payload = [](uint8_t sequence) {
        return sequence == 32 ? std::string("cd") : sequence == 33 ? std::string("ef") : std::string("zz");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockRig rig;
        ASSERT_TRUE(rig.Ready());
        const uint16_t id = 0x0306;  // key "774"
        std::vector<std::string> lines{c.subject ? S1("news", id, "6", "ab") : C1(id, "feed", "6", "ab")};
        for (uint8_t s : c.sequences) {
            lines.push_back(c.subject ? Sn("news", s, id, payload(s)) : Cn(s, id, payload(s)));
        }
        // A block after the end: unknown if the message is finished either way.
        lines.push_back(c.subject ? Sn("news", 40, id, "q") : Cn(40, id, "q"));
        const Seen seen = rig.Run(lines);

        std::vector<std::string> statuses;
        if (c.delivered) {
            EXPECT_EQ(seen.deliveries,
                      std::vector<std::string>{c.subject ? "subject news: abcdef" : "channel ABCD feed: abcdef"});
        } else {
            EXPECT_TRUE(seen.deliveries.empty());
            statuses.push_back(c.subject ? Status(-123, "news", kSubjectBroken) : Status(-122, "feed", kChannelBroken));
        }
        statuses.push_back(Status(-121, "774", kUnknown));
        EXPECT_EQ(seen.statuses, statuses);
    }
}

// 240 blocks: sequence bytes 32..255, then 32 again onwards.
TEST(BlockReassembly, SequenceWrapsFrom255To32) {
    for (const bool subject : {false, true}) {
        SCOPED_TRACE(subject ? "subject" : "channel");
        BlockRig rig;
        ASSERT_TRUE(rig.Ready());
        const int blocks = 240;
        const std::string raw = Pattern(3 * blocks);
        const uint16_t id = 0x4142;
        std::vector<std::string> lines{subject ? S1("wrap", id, std::to_string(raw.size()), raw.substr(0, 3))
                                               : C1(id, "wrap", std::to_string(raw.size()), raw.substr(0, 3))};
        uint8_t sequence = 32;
        for (int b = 1; b < blocks; ++b) {
            const std::string piece = raw.substr(static_cast<size_t>(3 * b), 3);
            lines.push_back(subject ? Sn("wrap", sequence, id, piece) : Cn(sequence, id, piece));
            // Subject repeats right at the wrap are still recognised as repeats.
            if (subject && (sequence == 255 || (sequence == 32 && b > 1))) {
                lines.push_back(Sn("wrap", sequence, id, "!!!"));
            }
            sequence = sequence == 255 ? 32 : static_cast<uint8_t>(sequence + 1);
        }
        ASSERT_EQ(sequence, 47);  // 239 continuations: 224 up to 255, then 32..46

        const Seen seen = rig.Run(lines);
        EXPECT_TRUE(seen.statuses.empty());
        ASSERT_EQ(seen.deliveries.size(), 1u);
        const std::string prefix = subject ? "subject wrap: " : "channel ABCD wrap: ";
        EXPECT_TRUE(seen.deliveries[0] == prefix + raw);
    }
}

TEST(BlockReassembly, SubjectNamePrefixesAreDroppedBeforeNamesAreCompared) {
    struct Case {
        std::string first;
        std::string continuation;
        std::string delivered;  // the name delivered; empty: broken
        std::string reported;   // the name in the broken report
    };
    const Case cases[] = {
        {"%Tnews", "%Tnews", "news", ""},
        {"%Tnews", "%Qnews", "news", ""},
        {"%Tnews", "news", "news", ""},
        {"news", "%Qnews", "news", ""},
        {"%Q", "%Q", "%Q", ""},                // exactly the prefix: kept whole
        {"%T", "%Q", "", "%T"},
        {"%Tnews", "%Xnews", "", "news"},
        {"%Tnews", "%Tnewsx", "", "news"},
        {"%Tn", "", "", "n"},
    };
    BlockRig rig;
    ASSERT_TRUE(rig.Ready());
    std::vector<std::string> lines;
    Seen expected;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        const uint16_t id = SafeId(static_cast<int>(i));
        lines.push_back(S1(c.first, id, "4", "ab"));
        lines.push_back(Sn(c.continuation, 32, id, "cd"));
        if (!c.delivered.empty()) {
            expected.deliveries.push_back("subject " + c.delivered + ": abcd");
        } else {
            expected.statuses.push_back(Status(-123, c.reported, kSubjectBroken));
        }
    }
    const Seen seen = rig.Run(lines);
    EXPECT_EQ(seen.deliveries, expected.deliveries);
    EXPECT_EQ(seen.statuses, expected.statuses);
}

TEST(BlockReassembly, ContinuationWithNothingPendingReportsItsDecimalId) {
    struct Case {
        std::string line;
        const char* key;
    };
    const Case cases[] = {
        {Cn(32, 513, "abc"), "513"},           // bytes 0x02 0x01
        {Sn("news", 32, 513, "abc"), "513"},
        {Cn(77, 0, "abc"), "0"},
        {Cn(32, 65535, ""), "65535"},
        {Cn(32, 0x0100, "abc"), "256"},
    };
    BlockRig rig;
    ASSERT_TRUE(rig.Ready());
    std::vector<std::string> lines;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        lines.push_back(c.line);
        expected.push_back(Status(-121, c.key, kUnknown));
    }
    const Seen seen = rig.Run(lines);
    EXPECT_EQ(seen.statuses, expected);
    EXPECT_TRUE(seen.deliveries.empty());
}

// Channel and subject messages share one key space: a later incomplete first
// block of either kind replaces a pending message of either kind, and a
// continuation meets whatever is pending under its id.
TEST(BlockReassembly, ReplacementAndCollisionsOfChannelAndSubjectMessages) {
    const uint16_t id = 0x0909;  // key "2313"
    const std::vector<RunCase> cases = {
        {"channel replaces channel",
         {C1(id, "first", "10", "abc"), C1(id, "second", "6", "uvw"), Cn(32, id, "xyz")},
         {"channel ABCD second: uvwxyz"},
         {Status(-122, "first", kReplaced)}},
        {"subject replaces subject",
         {S1("alpha", id, "10", "abc"), S1("beta", id, "6", "uvw"), Sn("beta", 32, id, "xyz")},
         {"subject beta: uvwxyz"},
         {Status(-123, "alpha", kReplaced)}},
        {"subject replaces channel",
         {C1(id, "feed", "10", "abc"), S1("news", id, "4", "ab"), Sn("news", 32, id, "cd")},
         {"subject news: abcd"},
         {Status(-123, "feed", kReplaced)}},
        {"channel replaces subject",
         {S1("news", id, "10", "abc"), C1(id, "feed", "4", "ab"), Cn(32, id, "cd")},
         {"channel ABCD feed: abcd"},
         {Status(-122, "news", kReplaced)}},
        {"subject continuation breaks a channel message",
         {C1(id, "feed", "10", "abc"), Sn("news", 32, id, "def"), Cn(32, id, "def")},
         {},
         {Status(-123, "feed", kSubjectBroken), Status(-121, "2313", kUnknown)}},
        {"channel continuation breaks a subject message",
         {S1("news", id, "10", "abc"), Cn(32, id, "def"), Sn("news", 32, id, "def")},
         {},
         {Status(-122, "news", kChannelBroken), Status(-121, "2313", kUnknown)}},
        {"another channel code breaks a channel message",
         {C1(id, "feed", "10", "abc"), Cn(32, id, "def", "ABCE")},
         {},
         {Status(-122, "feed", kChannelBroken)}},
        {"a broken first block leaves the pending message alone",
         {C1(id, "feed", "4", "ab"), C1(id, "bad", "0", ""), S1("bad", id, "-1", ""), Cn(32, id, "cd")},
         {"channel ABCD feed: abcd"},
         {Status(-122, "bad", kChannelBroken), Status(-123, "bad", kSubjectBroken)}},
    };
    ExpectEachCase(cases);
}

// --- what the peer declares and sends, taken with care ---

TEST(BlockReassembly, DeclaredTotalsAreReadLikeStrtolAndCapped) {
    const uint16_t id = 0x3132;
    // An incomplete first block is shown to be pending by the replacement
    // report a second first block with the same id draws.
    const std::string probe = C1(id, "probe", "9", "a");
    const std::string replacedBig = Status(-122, "big", kReplaced);
    const std::vector<RunCase> cases = {
        {"channel at the cap is pending", {C1(id, "big", "67108864", "abc"), probe}, {}, {replacedBig}},
        {"subject at the cap is pending",
         {S1("big", id, "67108864", "abc"), probe},
         {},
         {replacedBig}},
        {"channel above the cap", {C1(id, "big", "67108865", "abc"), probe}, {}, {Status(-122, "big", kChannelBroken)}},
        {"subject above the cap", {S1("big", id, "67108865", "abc"), probe}, {}, {Status(-123, "big", kSubjectBroken)}},
        {"clamped to 32 bits", {C1(id, "big", "99999999999", "abc")}, {}, {Status(-122, "big", kChannelBroken)}},
        {"channel total 0", {C1(id, "big", "0", "abc")}, {}, {Status(-122, "big", kChannelBroken)}},
        {"channel no digits", {C1(id, "big", "", "abc")}, {}, {Status(-122, "big", kChannelBroken)}},
        {"channel negative", {C1(id, "big", "-3", "abc")}, {}, {Status(-122, "big", kChannelBroken)}},
        {"subject negative", {S1("big", id, "-1", "abc")}, {}, {Status(-123, "big", kSubjectBroken)}},
        {"subject total 0 vanishes", {S1("big", id, "0", "abc"), probe}, {}, {}},
        {"white space and sign", {C1(id, "ok", " \t+3", "abc")}, {"channel ABCD ok: abc"}, {}},
        {"digits end at another byte", {C1(id, "ok", "3xyz", "abc")}, {"channel ABCD ok: abc"}, {}},
    };
    ExpectEachCase(cases);
}

// All pending messages of a connection together may declare at most 256 MiB:
// four at the per-message cap fill that, and a fifth first block (however
// small) breaks its message instead of reserving more on the peer's word.
TEST(BlockReassembly, PendingMessagesShareOneBudget) {
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
        lines.push_back(C1(static_cast<uint16_t>(0x4141 + i), "big" + std::to_string(i), "67108864", "abc"));
    }
    lines.push_back(C1(0x4241, "over", "67108864", "abc"));
    lines.push_back(S1("small", 0x4242, "9", "abc"));
    BlockRig rig;
    ASSERT_TRUE(rig.Ready());
    const Seen seen = rig.Run(lines);
    EXPECT_TRUE(seen.deliveries.empty());
    const std::vector<std::string> expected = {Status(-122, "over", kChannelBroken),
                                               Status(-123, "small", kSubjectBroken)};
    EXPECT_EQ(seen.statuses, expected);
}

TEST(BlockReassembly, FreedMessagesGiveTheirBytesBack) {
    int64_t budget = 0;
    auto* first = new PartialMessage;
    first->UseBudget(&budget, 100);
    ASSERT_TRUE(first->MakeData(60));
    EXPECT_EQ(budget, 60);
    PartialMessage second;
    second.UseBudget(&budget, 100);
    EXPECT_FALSE(second.MakeData(50));
    EXPECT_EQ(budget, 60);
    ASSERT_TRUE(first->MakeData(10));  // a new buffer gives the old one's bytes back
    EXPECT_EQ(budget, 10);
    delete first;
    EXPECT_EQ(budget, 0);
    EXPECT_TRUE(second.MakeData(50));
    EXPECT_EQ(budget, 50);
}

// Decoded bytes beyond the declared total are cut off; the message is
// complete with exactly its total.
TEST(BlockReassembly, BytesBeyondTheDeclaredTotalAreCutOff) {
    const uint16_t id = 0x5152;  // key "20818"
    const std::string specials("\x0a\x8a\x00\x0d\x8b\x0c\x0b", 7);
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string delivered;
    };
    const Case cases[] = {
        {"first block", {C1(id, "n", "5", "helloWORLD")}, "channel ABCD n: hello"},
        {"continuation", {C1(id, "n", "6", "abc"), Cn(32, id, "defGHI")}, "channel ABCD n: abcdef"},
        {"subject first block", {S1("s", id, "4", specials)}, "subject s: " + specials.substr(0, 4)},
        {"subject continuation",
         {S1("s", id, "5", "a"), Sn("s", 32, id, specials)},
         "subject s: a" + specials.substr(0, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockRig rig;
        ASSERT_TRUE(rig.Ready());
        std::vector<std::string> lines = c.lines;
        lines.push_back(Cn(33, id, "z"));  // the message is finished: unknown
        const Seen seen = rig.Run(lines);
        EXPECT_EQ(seen.deliveries, std::vector<std::string>{c.delivered});
        EXPECT_EQ(seen.statuses, std::vector<std::string>{Status(-121, "20818", kUnknown)});
    }
}

// A subject message that its first block holds whole goes straight from the
// line to the delivery; everything short of that takes the pending way, and
// both must give what the pending way alone gave: the payload decodes to
// fewer bytes than its escaped form, so a block long enough on the wire may
// still not be complete; a full budget breaks even a whole message.
TEST(BlockReassembly, SubjectMessagesWholeInTheirFirstBlock) {
    const uint16_t id = 0x6162;
    const std::string specials("\x0a\x8a\x00\x0d\x8b\x0c\x0b", 7);  // 7 bytes, 14 escaped
    std::vector<std::string> fullBudget;
    for (int i = 0; i < 4; ++i) {
        fullBudget.push_back(C1(static_cast<uint16_t>(0x4141 + i), "big" + std::to_string(i), "67108864", "abc"));
    }
    std::vector<std::string> overBudget = fullBudget;
    overBudget.push_back(S1("whole", id, "3", "abc"));
    const std::vector<RunCase> cases = {
        {"exactly the total", {S1("s", id, "5", "hello")}, {"subject s: hello"}, {}},
        {"escaped payload, exactly the total", {S1("s", id, "7", specials)}, {"subject s: " + specials}, {}},
        {"escaped form long enough, decoded short: pending",
         {S1("s", id, "9", specials), Sn("s", 32, id, "ab")},
         {"subject s: " + specials + "ab"},
         {}},
        {"decoded short, then replaced",
         {S1("s", id, "9", specials), S1("t", id, "2", "ok")},
         {"subject t: ok"},
         {}},
        {"empty name", {S1("", id, "2", "hi")}, {"subject : hi"}, {}},
        {"prefixed name", {S1("%Tnews", id, "2", "hi")}, {"subject news: hi"}, {}},
        {"a pending message of the same id stays",
         {S1("s", id, "4", "ab"), S1("t", id, "2", "ok"), Sn("s", 32, id, "cd")},
         {"subject t: ok", "subject s: abcd"},
         {}},
        {"the budget is full", overBudget, {}, {Status(-123, "whole", kSubjectBroken)}},
    };
    ExpectEachCase(cases);
}

// A line too short for the offsets its kind reads is a broken block of the
// message it names, or dropped when it cannot name one. Each line is also
// handed to a bare connection in a heap buffer of exactly its size, so that
// a read past the line shows under the address sanitizer.
TEST(BlockReassembly, LinesTooShortForTheirKind) {
    const std::string idBytes = testing::IdBytes(513);
    const std::string subjectFirst = testing::SubjectFirstBlock("news", 513, "5", "hello");
    const size_t totalAt = subjectFirst.find("5\x01hello");  // offset 16 + L
    struct Case {
        const char* what;
        std::string line;  // plain; subject lines are scrambled below
        std::vector<std::string> statuses;
    };
    const std::string chan = std::string("ABCD\x01\x1f") + idBytes;
    const Case cases[] = {
        {"channel id cut", std::string("ABCD\x01\x1f\x02\r\n"), {}},
        {"channel nothing after the id", chan + "\r\n", {Status(-122, "ABCD", kChannelBroken)}},
        {"channel no name separator", chan + "name\r\n", {Status(-122, "ABCD", kChannelBroken)}},
        {"channel no total separator", chan + "name\x01" "12\r\n", {Status(-122, "name", kChannelBroken)}},
        {"channel separator only in the CR place", chan + "name\x01" "3\x01\n", {Status(-122, "name", kChannelBroken)}},
        {"subject no length byte", subjectFirst.substr(0, 12) + "\r\n", {}},
        {"subject name runs past the line", subjectFirst.substr(0, 15) + "\r\n", {}},
        {"subject id cut", subjectFirst.substr(0, totalAt - 1) + "\r\n", {}},
        {"subject nothing after the id", subjectFirst.substr(0, totalAt) + "\r\n",
         {Status(-123, "news", kSubjectBroken)}},
        {"subject separator only in the CR place", subjectFirst.substr(0, totalAt) + "5\x01\n",
         {Status(-123, "news", kSubjectBroken)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool subject = c.line[0] == '%';
        const std::string sent = subject ? testing::Scrambled(c.line, kSeed) : c.line;
        {
            BlockRig rig;
            ASSERT_TRUE(rig.Ready());
            const Seen seen = rig.Run({sent});
            EXPECT_TRUE(seen.deliveries.empty());
            EXPECT_EQ(seen.statuses, c.statuses);
        }
        RecordingSink sink;
        Nuvix2TCP bare(&sink);
        bare.scrambleSeed = kSeed;
        testing::Feed(bare, sent);
        EXPECT_EQ(sink.statuses.size(), c.statuses.size());
    }
}

TEST(BlockReassembly, AContinuationThatCannotNameItsMessageLeavesItPending) {
    BlockRig rig;
    ASSERT_TRUE(rig.Ready());
    const uint16_t id = 0x2122;
    const std::string header = testing::SubjectHeader("news", 32, id, 0x12345678);
    const Seen seen = rig.Run({
        S1("news", id, "4", "ab"),
        testing::Scrambled(header.substr(0, header.size() - 1) + "\r\n", kSeed),  // id low byte cut
        Sn("news", 32, id, "cd"),
    });
    EXPECT_EQ(seen.deliveries, std::vector<std::string>{"subject news: abcd"});
    EXPECT_TRUE(seen.statuses.empty());
}

// --- expiry ---

TEST(PendingExpiry, MessagesWithoutABlockForReplyTimeoutAreDropped) {
    BlockRig rig;
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.connection.replyTimeout.load(), 5000);
    ASSERT_TRUE(rig.Settle());  // the first pass has run at kBase

    // A: channel, last block at +0. B: subject, at +1. C: channel, opened at
    // +0 and last fed at +2.
    const uint16_t a = 0x2a2a, b = 0x2b2b, c = 0x2c2c;
    ASSERT_TRUE(rig.Send({C1(a, "a", "9", "abc"), C1(c, "c", "9", "abc", "EFGH")}));
    ASSERT_TRUE(rig.Settle());
    testNow = kBase + 1;
    ASSERT_TRUE(rig.Send({S1("news", b, "9", "abc")}));
    ASSERT_TRUE(rig.Settle());
    testNow = kBase + 2;
    ASSERT_TRUE(rig.Send({Cn(32, c, "def", "EFGH")}));
    ASSERT_TRUE(rig.Settle());
    EXPECT_TRUE(rig.Current().statuses.empty());

    // 5000 ms after A's block, 4999 after B's: only A goes, reported with
    // its channel code.
    testNow = kBase + 5000;
    ASSERT_TRUE(rig.Settle());
    EXPECT_EQ(rig.Current().statuses, std::vector<std::string>{"-127 ABCD"});

    // The pass at +5000 put the next one after +7500: at +7500 B and C are
    // old enough, yet no pass runs.
    testNow = kBase + 7500;
    ASSERT_TRUE(rig.Settle());
    EXPECT_EQ(rig.Current().statuses.size(), 1u);

    testNow = kBase + 7501;
    ASSERT_TRUE(rig.Settle());
    std::vector<std::string> statuses = rig.Current().statuses;
    ASSERT_EQ(statuses.size(), 3u);
    std::sort(statuses.begin() + 1, statuses.end());
    // A subject message has no channel code: an empty text, not none.
    EXPECT_EQ(statuses, (std::vector<std::string>{"-127 ABCD", "-127 ", "-127 EFGH"}));

    // Expired means gone.
    const Seen seen = rig.Run({Cn(33, c, "x", "EFGH"), Sn("news", 32, b, "x"), Cn(32, a, "x")});
    EXPECT_EQ(std::vector<std::string>(seen.statuses.begin() + 3, seen.statuses.end()),
              (std::vector<std::string>{Status(-121, "11308", kUnknown), Status(-121, "11051", kUnknown),
                                        Status(-121, "10794", kUnknown)}));
    EXPECT_TRUE(seen.deliveries.empty());
}

}  // namespace
}  // namespace nuvix
