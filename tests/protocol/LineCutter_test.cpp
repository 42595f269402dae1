// The line cutter fed the way a socket feeds it: a stream in pieces, the
// unused rest offered again in front of the next piece.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/LineCutter.h"
#include "protocol/LineEndScan.h"

namespace nuvix {
namespace {

// Lines and over-long events in the order the cutter reports them ("!" for
// an over-long line).
struct Recorder {
    std::vector<std::string> seen;
    size_t stopAfter = SIZE_MAX;
    bool Stopped() const { return seen.size() >= stopAfter; }
    void Line(const uint8_t* line, size_t length) { seen.emplace_back(reinterpret_cast<const char*>(line), length); }
    void LongLine(size_t) { seen.emplace_back("!"); }
};

// Feeds stream in pieces of `piece` bytes through a buffer that keeps the
// unused rest in front, as the receive loop does.
std::vector<std::string> CutInPieces(const std::string& stream, size_t maxLine, size_t piece) {
    LineCutter cutter(maxLine);
    Recorder recorder;
    std::string buffer;
    for (size_t at = 0; at < stream.size(); at += piece) {
        buffer += stream.substr(at, piece);
        const size_t used = cutter.Cut(reinterpret_cast<uint8_t*>(&buffer[0]), buffer.size(), recorder);
        buffer.erase(0, used);
    }
    if (!buffer.empty()) recorder.seen.push_back("rest:" + buffer);
    return recorder.seen;
}

// The line end is the first line feed from `from` on, found the same way
// whatever the line's length and wherever it starts: against a byte loop,
// with a line feed at every place (or none) in buffers around the block
// sizes, from every start.
TEST(LineCutter, FindLineEndMatchesAByteLoop) {
    for (size_t n = 0; n <= 300; n += (n < 40 ? 1 : 7)) {
        for (size_t lineFeedAt = 0; lineFeedAt <= n; ++lineFeedAt) {
            std::vector<uint8_t> bytes(n, 'a');
            if (lineFeedAt < n) bytes[lineFeedAt] = '\n';
            if (n > 0 && lineFeedAt + 20 < n) bytes[lineFeedAt + 20] = '\n';  // a second one behind it
            for (size_t from = 0; from <= n + 1; from += (from < 20 ? 1 : 13)) {
                size_t expected = 0;
                for (size_t i = from; i < n; ++i) {
                    if (bytes[i] == '\n') {
                        expected = i + 1;
                        break;
                    }
                }
                ASSERT_EQ(FindLineEnd(bytes.data(), from, n), expected) << n << " " << lineFeedAt << " " << from;
            }
        }
    }
}

// The look-ahead's one-pass scan gives every line end of a run in order,
// exactly the ends a byte loop finds, for fills around its 64-byte windows
// and every start; the buffer is exactly fill bytes long, so a read past
// it shows under the address sanitizer.
TEST(LineCutter, LineEndScanGivesTheEndsAByteLoopFinds) {
    std::mt19937 rng(71);
    for (int fill = 0; fill <= 300; fill += (fill < 140 ? 1 : 11)) {
        for (int round = 0; round < 4; ++round) {
            const int density = 1 + static_cast<int>(rng() % 90);
            std::vector<uint8_t> bytes(static_cast<size_t>(fill));
            for (uint8_t& b : bytes) b = rng() % static_cast<uint32_t>(density) == 0 ? '\n' : 'a';
            for (int from = 0; from <= fill; from += (from < 70 ? 1 : 5)) {
                std::vector<int> expected;
                for (int i = from; i < fill; ++i) {
                    if (bytes[static_cast<size_t>(i)] == '\n') expected.push_back(i + 1);
                }
                std::vector<int> found;
                LineEndScan scan(bytes.data(), from, fill);
                for (int end = scan.Next(); end != 0; end = scan.Next()) found.push_back(end);
                ASSERT_EQ(found, expected) << "fill " << fill << " from " << from;
                ASSERT_EQ(scan.Next(), 0);
            }
        }
    }
}

struct CutCase {
    const char* what;
    std::string stream;
    size_t maxLine;
    std::vector<std::string> expected;
};

TEST(LineCutter, TheSameLinesWhereverTheStreamIsCut) {
    const std::vector<CutCase> cases = {
        {"plain lines and an unfinished rest", "ab\r\ncd\n\nef", 8, {"ab\r\n", "cd\n", "\n", "rest:ef"}},
        {"a line of exactly the limit passes", "1234567\nx\n", 8, {"1234567\n", "x\n"}},
        {"a whole line over the limit is dropped, the next kept", "12345678\nok\n", 8, {"!", "ok\n"}},
        {"a rest that reaches the limit is dropped up to its line feed", "123456789abc\nok\n", 8,
         {"!", "ok\n"}},
        {"a rest that reaches the limit and never ends", "123456789abc", 8, {"!"}},
    };
    for (const CutCase& c : cases) {
        for (size_t piece = 1; piece <= c.stream.size(); ++piece) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(CutInPieces(c.stream, c.maxLine, piece), c.expected);
        }
    }
}

TEST(LineCutter, AStoppedHandlerLeavesTheRestUnused) {
    LineCutter cutter(64);
    std::string bytes = "one\ntwo\nthree\n";
    Recorder recorder;
    recorder.stopAfter = 1;
    const size_t used = cutter.Cut(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size(), recorder);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"one\n"});
    // Stopped, the cutter does not judge the rest either, however long.
    LineCutter small(4);
    recorder.seen.clear();
    recorder.stopAfter = 0;
    EXPECT_EQ(small.Cut(reinterpret_cast<uint8_t*>(&bytes[0]), bytes.size(), recorder), 0u);
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_FALSE(small.Dropping());
}

TEST(LineCutter, TakeLineTakesOneLineAtATime) {
    LineCutter cutter(6);
    std::string pending = "ab\n0123456789\ncd";
    std::string line;
    ASSERT_TRUE(cutter.TakeLine(pending, &line));
    EXPECT_EQ(line, "ab\n");
    ASSERT_FALSE(cutter.TakeLine(pending, &line));  // the long line is dropped, "cd" waits
    EXPECT_EQ(pending, "cd");
    pending += "\n";
    ASSERT_TRUE(cutter.TakeLine(pending, &line));
    EXPECT_EQ(line, "cd\n");
    EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace nuvix
