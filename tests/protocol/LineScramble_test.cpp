#include "protocol/LineScramble.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/protocol/ScrambleVectorKinds.h"

namespace nuvix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Scrambled(Bytes line, int32_t seed) {
    ScrambleLine(line.data(), 0, static_cast<int>(line.size()), seed);
    return line;
}

// A random line of the given length: CR LF at the end when there is room,
// a few line feeds inside, and no zero byte from position 3 on.
Bytes RandomLine(std::mt19937& rng, int length) {
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> percent(0, 99);
    Bytes line(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        int b = byte(rng);
        if (percent(rng) < 3) b = '\n';
        if (i < 3 && percent(rng) < 5) b = 0;  // bytes 0..2 may hold anything
        line[static_cast<size_t>(i)] = static_cast<uint8_t>(b);
    }
    if (length >= 2) {
        line[static_cast<size_t>(length) - 2] = '\r';
        line[static_cast<size_t>(length) - 1] = '\n';
    }
    return line;
}

TEST(ComputeScrambleSeed, ReadsTheTokenAsHexWithWeightsRepeatingEveryEightCharacters) {
    struct Case {
        const char* token;
        int32_t seed;
    };
    const Case cases[] = {
        {"", 0},           {"1A", 26},    {"1a2B", 6699},      {"ffffffff", -1}, {"100000000", 1},
        {"FFFFFFFFF", 14}, {"-", -3},     {"z", 0},            {"7FFFFFFF", 0x7FFFFFFF},
        {"80000000", static_cast<int32_t>(0x80000000u)},   {"\x80", -176},
    };
    for (const Case& c : cases) EXPECT_EQ(ComputeScrambleSeed(c.token), c.seed) << "token \"" << c.token << '"';
    EXPECT_EQ(ComputeScrambleSeed(nullptr), 0);
}

TEST(LineScramble, RoundTripRestoresLinesWithoutZeroBytesFromPositionThree) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> lengths(0, 2000);
    std::uniform_int_distribution<int32_t> seeds(INT32_MIN, INT32_MAX);
    for (int round = 0; round < 3000; ++round) {
        const int length = round < 16 ? round : lengths(rng);
        const int32_t seed = seeds(rng);
        const Bytes plain = RandomLine(rng, length);
        Bytes line = plain;
        ScrambleLine(line.data(), 0, length, seed);
        EXPECT_EQ(UnscrambleLine(line.data(), 0, length, seed), length);
        ASSERT_EQ(line, plain) << "length " << length << " seed " << seed;
    }
}

TEST(LineScramble, KeepsFramingBytesAndNeverCreatesLineFeedOrZero) {
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> lengths(4, 600);
    std::uniform_int_distribution<int32_t> seeds(INT32_MIN, INT32_MAX);
    int changedCarriageReturns = 0;
    const int rounds = 2000;
    for (int round = 0; round < rounds; ++round) {
        const int length = lengths(rng);
        const Bytes plain = RandomLine(rng, length);
        const Bytes line = Scrambled(plain, seeds(rng));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(line[i], plain[i]) << "position " << i;
        for (int i = 3; i < length; ++i) {
            const bool wasLineFeed = plain[i] == '\n';
            ASSERT_EQ(line[i] == '\n', wasLineFeed) << "position " << i;
            ASSERT_NE(line[i], 0) << "position " << i;
        }
        if (line[length - 2] != '\r') ++changedCarriageReturns;
    }
    // The final CR is usually changed, which is what tells a scrambled
    // control line from a plain one.
    EXPECT_GT(changedCarriageReturns, rounds * 9 / 10);
}

TEST(LineScramble, ShortLinesAndOffsetsOutsideTheLineAreUntouched) {
    std::mt19937 rng(5);
    for (int length = 0; length < 4; ++length) {
        const Bytes plain = {'x', 'Y', 'z', '\r'};
        Bytes line = plain;
        ScrambleLine(line.data(), 0, length, 99);
        EXPECT_EQ(line, plain) << "length " << length;
        UnscrambleLine(line.data(), 0, length, 99);
        EXPECT_EQ(line, plain) << "length " << length;
    }
    // A line at a start offset: bytes around it stay as they are.
    Bytes buffer(40, 0xEE);
    const Bytes plain = ToBytes("xsub ABCDEFGHIJ\r\n");
    std::copy(plain.begin(), plain.end(), buffer.begin() + 10);
    const Bytes before = buffer;
    ScrambleLine(buffer.data(), 10, static_cast<int>(plain.size()), 4242);
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (i < 13 || i >= 10 + plain.size()) {
            EXPECT_EQ(buffer[i], before[i]) << "index " << i;
        }
    }
    EXPECT_NE(buffer, before);
    UnscrambleLine(buffer.data(), 10, static_cast<int>(plain.size()), 4242);
    EXPECT_EQ(buffer, before);
}

TEST(LineScramble, SeedSecondByteAndLengthEachChangeTheResult) {
    const Bytes line = ToBytes("x$js %Tnews.sports.football\r\n");
    const Bytes base = Scrambled(line, 0x1A2B);
    EXPECT_NE(base, line);
    EXPECT_NE(Scrambled(line, 0x1A2C), base);

    Bytes otherSecond = line;
    otherSecond[1] = '#';
    Bytes scrambledOther = Scrambled(otherSecond, 0x1A2B);
    scrambledOther[1] = line[1];
    EXPECT_NE(scrambledOther, base);

    // One more byte in front of the CR LF: the common tail scrambles differently.
    Bytes longer = line;
    longer.insert(longer.end() - 2, 'l');
    const Bytes scrambledLonger = Scrambled(longer, 0x1A2B);
    EXPECT_NE(Bytes(scrambledLonger.end() - 2, scrambledLonger.end()), Bytes(base.end() - 2, base.end()));
}

TEST(LineScramble, KnownScrambleOfOneLine) {
    // Pins the multiplier: any other value scrambles this line differently.
    Bytes line = ToBytes("xyzAB\r\n");
    ScrambleLine(line.data(), 0, static_cast<int>(line.size()), 0);
    // k0 = 'y' + 7 = 128; LF stays, k = 128*109+10 = 138 (mod 256);
    // CR: 13^138 = 135, k = 138*109+13 = 207; 'B': 66^207 = 141,
    // k = 207*109+66 = 101; 'A': 65^101 = 36.
    const Bytes expected = {'x', 'y', 'z', 36, 141, 135, '\n'};
    EXPECT_EQ(line, expected);
}

TEST(LineScramble, ZeroByteFromPositionThreeBreaksTheRoundTrip) {
    // The sender writes the key byte in place of the zero; the receiver
    // takes it for an unchanged byte, and every position below it comes out
    // wrong (documented behaviour of the protocol, not a fault here).
    Bytes plain = ToBytes("x$ja 0123456789abcdef\r\n");
    plain[12] = 0;
    Bytes line = plain;
    ScrambleLine(line.data(), 0, static_cast<int>(line.size()), 77);
    UnscrambleLine(line.data(), 0, static_cast<int>(line.size()), 77);
    EXPECT_NE(line, plain);
    EXPECT_EQ(Bytes(line.begin() + 13, line.end()), Bytes(plain.begin() + 13, plain.end()));
    EXPECT_NE(line[12], 0);
}

}  // namespace
}  // namespace nuvix

// Lines unscrambled side by side come out exactly as one after the other,
// whatever their lengths (short ones included) and however many there are.
TEST(LineScramble, LinesSideBySideMatchOneAfterTheOther) {
    nuvix::testing::ForEachScrambleVectors([] {
        std::mt19937 rng(11);
        for (int round = 0; round < 400; ++round) {
            const int count = static_cast<int>(rng() % 11);
            std::vector<nuvix::LineSpan> spans;
            std::vector<uint8_t> buffer;
            for (int l = 0; l < count; ++l) {
                const int length = static_cast<int>(rng() % (round % 2 == 0 ? 9 : 300));
                buffer.resize(buffer.size() + rng() % 3);  // gaps between the lines
                spans.push_back({static_cast<int>(buffer.size()), length});
                for (int i = 0; i < length; ++i) buffer.push_back(static_cast<uint8_t>(rng()));
            }
            const int32_t seed = static_cast<int32_t>(rng());
            std::vector<uint8_t> expected = buffer;
            for (const auto& span : spans) nuvix::UnscrambleLine(expected.data(), span.start, span.length, seed);
            nuvix::UnscrambleLines(buffer.data(), spans.data(), count, seed);
            ASSERT_EQ(buffer, expected) << "round " << round;
        }
    });
}

// Runs of lines of about the same length, as a receive of subject lines
// brings them (sixteen at a time go through vectors), with line feeds and
// few distinct bytes so that kept bytes and key collisions come up often.
TEST(LineScramble, ManyLinesOfLikeLengthsMatchOneAfterTheOther) {
    nuvix::testing::ForEachScrambleVectors([] {
        std::mt19937 rng(29);
        for (int round = 0; round < 300; ++round) {
            const int count = 12 + static_cast<int>(rng() % 30);
            const int base = 4 + static_cast<int>(rng() % 120);
            const int spread = static_cast<int>(rng() % (round % 3 == 0 ? 3 : 40));
            std::vector<nuvix::LineSpan> spans;
            std::vector<uint8_t> buffer;
            for (int l = 0; l < count; ++l) {
                const int length = base + (spread > 0 ? static_cast<int>(rng() % spread) : 0);
                buffer.resize(buffer.size() + rng() % 2);
                spans.push_back({static_cast<int>(buffer.size()), length});
                for (int i = 0; i < length; ++i) {
                    const uint32_t pick = rng();
                    buffer.push_back(static_cast<uint8_t>(round % 2 == 0 ? pick : (pick % 6 == 0 ? 0x0A : pick % 4)));
                }
            }
            const int32_t seed = static_cast<int32_t>(rng());
            std::vector<uint8_t> expected = buffer;
            for (const auto& span : spans) nuvix::UnscrambleLine(expected.data(), span.start, span.length, seed);
            nuvix::UnscrambleLines(buffer.data(), spans.data(), count, seed);
            ASSERT_EQ(buffer, expected) << "round " << round;
        }
    });
}

// A receive's worth of subject lines of mixed lengths, as many as several
// groups of thirty-two: the lines are grouped by length and taken in
// chunks, in vectors of sixteen or thirty-two lines where they are alike,
// and each comes out exactly as one after the other. Lines lie back to
// back, as in a receive buffer, so a step outside its line would show.
TEST(LineScramble, ReceivesOfMixedLengthsMatchOneAfterTheOther) {
    nuvix::testing::ForEachScrambleVectors([] {
        std::mt19937 rng(47);
        for (int round = 0; round < 200; ++round) {
            const int count = static_cast<int>(rng() % 150);
            std::vector<nuvix::LineSpan> spans;
            std::vector<uint8_t> buffer;
            for (int l = 0; l < count; ++l) {
                const uint32_t kind = rng() % 10;
                const int length = kind < 2   ? static_cast<int>(rng() % 20)
                                   : kind < 8 ? 60 + static_cast<int>(rng() % (round % 2 == 0 ? 4 : 60))
                                              : 200 + static_cast<int>(rng() % 1000);
                spans.push_back({static_cast<int>(buffer.size()), length});
                for (int i = 0; i < length; ++i) {
                    const uint32_t pick = rng();
                    buffer.push_back(static_cast<uint8_t>(round % 3 == 0 ? pick : (pick % 5 == 0 ? 0x0A : pick % 8)));
                }
            }
            const int32_t seed = static_cast<int32_t>(rng());
            std::vector<uint8_t> expected = buffer;
            for (const auto& span : spans) nuvix::UnscrambleLine(expected.data(), span.start, span.length, seed);
            nuvix::UnscrambleLines(buffer.data(), spans.data(), count, seed);
            ASSERT_EQ(buffer, expected) << "round " << round;
        }
    });
}

// Fewer lines than a group has lanes (the spare lanes repeat a line, whose
// own lane alone runs the steps past the shared ones), for every count up
// to two groups of thirty-two and past a chunk, and lengths a few bytes apart.
TEST(LineScramble, GroupsWithLanesToSpareMatchOneAfterTheOther) {
    nuvix::testing::ForEachScrambleVectors([] {
        std::mt19937 rng(53);
        for (int count = 1; count <= 70; ++count) {
            for (int round = 0; round < 8; ++round) {
                const int base = 16 + static_cast<int>(rng() % 200);
                std::vector<nuvix::LineSpan> spans;
                std::vector<uint8_t> buffer;
                for (int l = 0; l < count; ++l) {
                    const int length = base + static_cast<int>(rng() % 4);
                    spans.push_back({static_cast<int>(buffer.size()), length});
                    for (int i = 0; i < length; ++i) buffer.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0x0A : rng()));
                }
                const int32_t seed = static_cast<int32_t>(rng());
                std::vector<uint8_t> expected = buffer;
                for (const auto& span : spans) nuvix::UnscrambleLine(expected.data(), span.start, span.length, seed);
                nuvix::UnscrambleLines(buffer.data(), spans.data(), count, seed);
                ASSERT_EQ(buffer, expected) << count << " lines, round " << round;
            }
        }
    });
}

// The unscramble runs on the widest vectors the processor has unless a
// narrower kind is asked for, and never on wider ones.
TEST(ScrambleVectors, TheWidestThereIsUnlessANarrowerKindIsAsked) {
    using nuvix::ScrambleVectors;
    const ScrambleVectors widest = nuvix::WidestScrambleVectors();
    std::printf("note: widest on this processor: %s\n", nuvix::testing::ScrambleVectorsName(widest));
    EXPECT_EQ(nuvix::ScrambleVectorsInUse(), widest);
    EXPECT_EQ(nuvix::UseScrambleVectors(ScrambleVectors::kThirtyTwoBytes), widest);
    EXPECT_EQ(nuvix::UseScrambleVectors(ScrambleVectors::kNone), ScrambleVectors::kNone);
    EXPECT_EQ(nuvix::ScrambleVectorsInUse(), ScrambleVectors::kNone);
    EXPECT_EQ(nuvix::UseScrambleVectors(widest), widest);
}
