// A client's output queue: its own bytes, scrambled lines and ranges of
// chunks shared with other queues go out as one stream, byte for byte,
// however little the kernel takes per write; a queue that stays behind
// keeps only the shared chunks it uses much of; a drop keeps exactly the
// rest of a begun line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/LineScramble.h"
#include "tools/server/OutputBuffer.h"
#include "tools/server/OutputChunk.h"

namespace nuvix {
namespace {

using server::ByteRange;
using server::ChunkRange;
using server::OutputBuffer;
using server::Transport;
using server::TurnChunks;

// Takes at most perWrite bytes per write while room lasts, then would block.
class SinkTransport : public Transport {
public:
    SinkTransport(size_t perWrite, size_t room) : perWrite_(perWrite), room_(room) {}
    int Fd() const override { return -1; }
    Result Read(char*, size_t, size_t*) override { return Result::kWouldBlock; }
    Result Write(const char* bytes, size_t n, size_t* count) override {
        if (failing_) return Result::kFailed;
        const size_t take = std::min({n, perWrite_, room_});
        if (take == 0) return Result::kWouldBlock;
        received.append(bytes, take);
        ++writes;
        room_ -= take;
        *count = take;
        return Result::kDone;
    }
    void Close(Ending) override {}
    int Error() const override { return 0; }
    void AddRoom(size_t n) { room_ += n; }
    void Fail() { failing_ = true; }

    std::string received;
    int writes = 0;

private:
    size_t perWrite_;
    size_t room_;
    bool failing_ = false;
};

std::string Line(int i) { return "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 7), 'x') + "\r\n"; }

TEST(OutputBuffer, OwnScrambledAndSharedBytesGoOutAsOneStreamWhateverTheKernelTakes) {
    const int32_t seed = 0x1234567;
    for (size_t perWrite : {size_t(1), size_t(3), size_t(70), size_t(100000)}) {
        SCOPED_TRACE(perWrite);
        TurnChunks chunks;
        OutputBuffer output;
        std::string expected;
        // More pieces than one write hands over, in every mix.
        for (int i = 0; i < 300; ++i) {
            const std::string line = Line(i);
            if (i % 3 == 0) {
                output.Append(line);
                expected += line;
            } else if (i % 3 == 1) {
                output.AppendShared(chunks.Add(line.data(), line.size()));
                expected += line;
            } else {
                output.AppendScrambled(line, seed);
                std::string scrambled = line;
                ScrambleLine(reinterpret_cast<uint8_t*>(&scrambled[0]), 0, static_cast<int>(scrambled.size()), seed);
                expected += scrambled;
            }
            if (i % 50 == 0) chunks.StartTurn(chunks.Turn() + 1);
        }
        ASSERT_EQ(output.Size(), expected.size());
        SinkTransport sink(perWrite, 0);
        EXPECT_EQ(output.Flush(sink), OutputBuffer::FlushResult::kMore);
        while (!output.Empty()) {
            sink.AddRoom(997);
            const auto result = output.Flush(sink);
            ASSERT_NE(result, OutputBuffer::FlushResult::kFailed);
            EXPECT_EQ(output.Size(), expected.size() - sink.received.size());
            EXPECT_EQ(output.MidLine(), sink.received.back() != '\n');
        }
        EXPECT_EQ(sink.received, expected);
    }
}

TEST(OutputBuffer, AFailedWriteIsReported) {
    OutputBuffer output;
    output.Append("abc\r\n");
    SinkTransport sink(100, 100);
    sink.Fail();
    EXPECT_EQ(output.Flush(sink), OutputBuffer::FlushResult::kFailed);
}

TEST(OutputBuffer, AQueueLeftBehindKeepsOnlyTheSharedChunksItUsesMuchOf) {
    TurnChunks chunks;
    chunks.StartTurn(7);
    OutputBuffer everything;
    OutputBuffer one;
    OutputBuffer half;
    OutputBuffer sparse;  // every third line: ranges apart in the chunk
    std::string all;
    std::string halfExpected;
    std::string sparseExpected;
    ChunkRange last{};
    for (int i = 0; i < 10; ++i) {
        const std::string line = Line(i);
        last = chunks.Add(line.data(), line.size());
        all += line;
        everything.AppendShared(last);
        if (i == 4) one.AppendShared(last);
        if (i < 6) {
            half.AppendShared(last);
            halfExpected += line;
        }
        if (i % 3 == 0) {
            sparse.AppendShared(last);
            sparseExpected += line;
        }
    }
    const long before = last.chunk->use_count();
    ASSERT_EQ(before, 8);  // the turn's chunks and a reference per range: 1 + 1 + 1 + 4
    everything.CopyLightlyUsed(7);
    one.CopyLightlyUsed(7);
    half.CopyLightlyUsed(7);
    sparse.CopyLightlyUsed(7);
    EXPECT_EQ(last.chunk->use_count(), 3) << "the queues holding a few lines of ten should hold copies";
    // A later turn's check leaves the earlier turn's ranges alone.
    everything.CopyLightlyUsed(8);
    EXPECT_EQ(last.chunk->use_count(), 3);

    SinkTransport sink(1000, 1u << 20);
    EXPECT_EQ(one.Flush(sink), OutputBuffer::FlushResult::kEmpty);
    EXPECT_EQ(sink.received, Line(4));
    sink.received.clear();
    EXPECT_EQ(half.Flush(sink), OutputBuffer::FlushResult::kEmpty);
    EXPECT_EQ(sink.received, halfExpected);
    sink.received.clear();
    sink.writes = 0;
    EXPECT_EQ(sparse.Flush(sink), OutputBuffer::FlushResult::kEmpty);
    EXPECT_EQ(sink.received, sparseExpected);
    EXPECT_EQ(sink.writes, 1) << "the copies should be one range again";
    sink.received.clear();
    EXPECT_EQ(everything.Flush(sink), OutputBuffer::FlushResult::kEmpty);
    EXPECT_EQ(sink.received, all);
}

TEST(OutputBuffer, KeepingOnlyTheStartedLineKeepsExactlyItsRest) {
    struct Case {
        const char* name;
        size_t sentBeforeDrop;  // bytes the kernel took
        std::string rest;       // what must still go out
    };
    const std::string first = "first line\r\n";
    const std::string third = "third\r\n";
    const std::string second = "second\r\n";
    const std::vector<Case> cases = {
        {"nothing sent", 0, ""},
        {"inside the first line", 3, first.substr(3)},
        {"after the first line", first.size(), ""},
        {"inside the next line of the same range", first.size() + 2, third.substr(2)},
        {"inside a line of the next range", first.size() + third.size() + 2, second.substr(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnChunks chunks;
        OutputBuffer output;
        // Two shared lines in one range, then a line of the client's own.
        output.AppendShared(chunks.Add(first.data(), first.size()));
        output.AppendShared(chunks.Add(third.data(), third.size()));
        output.Append(second);
        SinkTransport sink(1000, c.sentBeforeDrop);
        output.Flush(sink);
        output.KeepOnlyStartedLine();
        EXPECT_EQ(output.Size(), c.rest.size());
        EXPECT_EQ(output.MidLine(), !c.rest.empty());
        SinkTransport rest(1000, 1000);
        if (!c.rest.empty()) {
            EXPECT_EQ(output.Flush(rest), OutputBuffer::FlushResult::kEmpty);
        }
        EXPECT_EQ(rest.received, c.rest);
    }
}

}  // namespace
}  // namespace nuvix
