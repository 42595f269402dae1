// A turn of the receive core: the lines of one receive, cut, routed and
// delivered. The look-ahead (subject lines unscrambled in batches, their
// ends kept for the cutter) against the plain way (each line found and
// unscrambled alone): the same stream, cut into receives at random places
// as a socket would, must give exactly the same events both ways. Lines
// fall across receive edges, over-long lines are dropped in the middle of
// a batch, and runs of like and of mixed lengths meet the vector paths
// (each kind of vectors the processor has).
// And the clock of a turn, read once for pending blocks but again after a
// callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "connection/Nuvix2TCP.h"
#include "protocol/LineCutter.h"
#include "tests/protocol/BlockLines.h"
#include "tests/protocol/ScrambleVectorKinds.h"
#include "tests/support/RecordingSink.h"

namespace nuvix {
namespace testing {
namespace {

constexpr int32_t kSeed = 0x5a3c19e7;

struct Hooks {
    bool lookAhead;
    bool Stopped() const { return false; }
    bool LookAhead() const { return lookAhead; }
    void BeforeLine(int, int) {}
};

// Everything a sink saw, in one comparable form.
std::vector<std::string> Events(RecordingSink& sink) {
    std::vector<std::string> events;
    for (const auto& s : sink.subjects) {
        events.push_back("subject " + s.subject + " " + std::to_string(s.number2) + (s.zeroAfterData ? " z: " : ": ") +
                         s.data);
    }
    for (const auto& c : sink.channels) events.push_back("channel " + c.code + ": " + c.data);
    for (const auto& s : sink.statuses) events.push_back("status " + std::to_string(s.code) + " " + s.text);
    return events;
}

// Feeds stream to a fresh connection's core in receives of the given sizes,
// through a buffer of the receive loop's size, and returns what it saw.
std::vector<std::string> Receive(const std::string& stream, const std::vector<size_t>& cuts, bool lookAhead) {
    RecordingSink sink;
    Nuvix2TCP connection(&sink);
    connection.scrambleSeed = kSeed;
    connection.authorized = 1;
    LineCutter cutter(static_cast<size_t>(kReceiveCapacity));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReceiveBufferBytes]);
    Hooks hooks{lookAhead};
    int fill = 0;
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        const size_t want = cuts.empty() ? stream.size() : cuts[i % cuts.size()];
        const size_t take = std::min({want, stream.size() - at, static_cast<size_t>(kReceiveBufferBytes - fill)});
        std::memcpy(buffer.get() + fill, stream.data() + at, take);
        at += take;
        fill += static_cast<int>(take);
        bool handed = false;
        fill = connection.core.TakeLines(cutter, buffer.get(), fill, hooks, &handed);
    }
    return Events(sink);
}

std::string Subject(const std::string& name, uint16_t id, const std::string& data) {
    return Scrambled(SubjectFirstBlock(name, id, std::to_string(data.size()), Escaped(data), 0x01020304u + id), kSeed);
}

// A stream of mostly subject lines: runs of like lengths and of mixed ones,
// channel lines and lines too short to scramble between them, a message in
// two blocks, and over-long lines.
std::string MixedStream(std::mt19937& rng) {
    std::string stream;
    uint16_t id = 0x2020;
    auto nextId = [&] {
        id = static_cast<uint16_t>(id + 1);
        if ((id & 0xFF) < 0x20) id = static_cast<uint16_t>(id | 0x20);
        return id;
    };
    for (int run = 0; run < 60; ++run) {
        const int kind = static_cast<int>(rng() % 6);
        const int lines = 1 + static_cast<int>(rng() % 70);
        const size_t base = 1 + rng() % 300;
        for (int l = 0; l < lines; ++l) {
            const size_t size = kind < 3 ? base + rng() % 3 : 1 + rng() % 600;
            std::string data(size, 'a');
            for (char& c : data) c = static_cast<char>(rng() % 7 == 0 ? '\n' : 'a' + rng() % 26);
            stream += Subject("s" + std::string(rng() % 4, 'q'), nextId(), data);
        }
        switch (kind) {
            case 3: stream += "ABCD" + std::to_string(run) + "\r\n"; break;
            case 4: stream += "%A\n"; break;
            case 5: {
                const uint16_t multi = nextId();
                stream += Scrambled(SubjectFirstBlock("multi", multi, "6", Escaped("abc")), kSeed);
                stream += Subject("one", nextId(), "xy");
                stream += Scrambled(SubjectContinuation("multi", 32, multi, Escaped("def")), kSeed);
                break;
            }
            default: break;
        }
        // Now and then a line longer than the longest allowed, dropped in pieces.
        if (run % 17 == 16) stream += Subject("long", nextId(), std::string(kReceiveCapacity + 100, 'L'));
    }
    return stream;
}

TEST(ReceiveCoreLookAhead, TheSameEventsAsLineByLineWhereverTheReceivesEnd) {
    std::mt19937 rng(61);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::string stream = MixedStream(rng);
        std::vector<size_t> cuts;
        for (int i = 0; i < 64; ++i) {
            const uint32_t r = rng() % 4;
            cuts.push_back(r == 0 ? 1 + rng() % 8 : r == 1 ? 1 + rng() % 200 : 1 + rng() % kReceiveBufferBytes);
        }
        const std::vector<std::string> plain = Receive(stream, cuts, false);
        ASSERT_GT(plain.size(), 100u);
        ForEachScrambleVectors([&] {
            EXPECT_EQ(Receive(stream, cuts, true), plain);
            EXPECT_EQ(Receive(stream, {}, true), plain);  // one full buffer at a time
        });
    }
}

// Within one receive's lines the clock is read once for the blocks that stay
// pending, and again after a callback, which may take its time: here a
// callback that lets more than the reply time limit pass. The message
// pending from before it expires; the one that opened after it does not.
std::atomic<uint64_t> clockNow{1000000};
uint64_t TestClock() { return clockNow.load(); }

class SlowChannelSink final : public RecordingSink {
public:
    void OnChannelMessage(const char* code, int codeLength, const char* name, const unsigned char* data,
                          int length) override {
        clockNow += 5000;  // the application takes five seconds
        RecordingSink::OnChannelMessage(code, codeLength, name, data, length);
    }
};

TEST(ReceiveCoreTurnClock, ABlockAfterASlowCallbackIsStampedAfterIt) {
    SlowChannelSink sink;
    Nuvix2TCP connection(&sink);
    connection.clock = &TestClock;
    connection.replyTimeout = 2000;
    connection.authorized = 1;
    const std::string stream = ChannelFirstBlock("ABCD", 0x2121, "before", "6", Escaped("abc")) + "ABCDslow\r\n" +
                               ChannelFirstBlock("ABCD", 0x2222, "after", "6", Escaped("abc"));
    LineCutter cutter(static_cast<size_t>(kReceiveCapacity));
    std::vector<uint8_t> buffer(stream.begin(), stream.end());
    Hooks hooks{true};
    bool handed = false;
    EXPECT_EQ(connection.core.TakeLines(cutter, buffer.data(), static_cast<int>(buffer.size()), hooks, &handed), 0);
    connection.core.ExpirePendingMessages();
    ASSERT_EQ(sink.statuses.size(), 1u);
    EXPECT_EQ(sink.statuses[0].code, -127);
    EXPECT_EQ(sink.statuses[0].text, "ABCD");

    // The later message is still pending: its last block completes it.
    const std::string last = ChannelContinuation("ABCD", 32, 0x2222, Escaped("def"));
    buffer.assign(last.begin(), last.end());
    connection.core.TakeLines(cutter, buffer.data(), static_cast<int>(buffer.size()), hooks, &handed);
    ASSERT_EQ(sink.channels.size(), 2u);
    EXPECT_EQ(sink.channels[1].name, "after");
    EXPECT_EQ(sink.channels[1].data, "abcdef");
}

}  // namespace
}  // namespace testing
}  // namespace nuvix
