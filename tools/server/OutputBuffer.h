// The bytes waiting to go out to one client, as a queue of ranges: ranges
// of the client's own bytes (replies, scrambled lines) and ranges of chunks
// shared with other clients (lines fanned out to many subscribers, stored
// once). The queue is written in as few sends as the kernel takes, all its
// ranges in one writev, when the socket is writable; nothing here ever
// blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "tools/server/OutputChunk.h"
#include "tools/server/Transport.h"

namespace nuvix {
namespace server {

class OutputBuffer {
public:
    enum class FlushResult { kEmpty, kMore, kFailed };

    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

    void Append(const char* bytes, size_t n);
    void Append(const std::string& bytes) { Append(bytes.data(), bytes.size()); }
    // Appends a line scrambled with seed, as subject lines travel.
    void AppendScrambled(const std::string& plainLine, int32_t seed);
    // Queues a range of a shared chunk without copying it; a range that
    // continues the last one only extends it.
    void AppendShared(const ChunkRange& range) {
        if (range.end == range.begin) return;
        size_ += range.end - range.begin;
        if (!pieces_.empty() && pieces_.back().end == range.begin && pieces_.back().chunk == *range.chunk) {
            pieces_.back().end = range.end;
            return;
        }
        pieces_.push_back(Piece{*range.chunk, range.begin, range.end});
    }

    // Writes as much as the transport takes without waiting: kEmpty when
    // everything went out, kMore when it is full, kFailed when the peer is
    // gone.
    FlushResult Flush(Transport& transport);
    void Clear();

    // Every line is queued whole, but the kernel may take part of one. True
    // when the bytes sent so far end inside a line.
    bool MidLine() const { return midLine_; }
    // Discards everything queued but the rest of a line already begun.
    void KeepOnlyStartedLine();

    // A queue that stays behind must not keep a whole shared chunk alive
    // for a line or two of it: the ranges it holds of a chunk of this turn
    // become copies of its own when they cover less than half of the
    // chunk. So the shared chunks a queue keeps alive are never more than
    // twice what it holds of them, and the limits on queued bytes stay
    // limits on memory.
    void CopyLightlyUsed(uint64_t turn);

private:
    struct Piece {
        OutputChunkRef chunk;
        size_t begin;
        size_t end;
    };
    // A copy of bytes among the client's own, not yet queued.
    Piece CopyToOwn(const char* bytes, size_t n);
    // Queues piece, as part of the last one where it continues it.
    void Push(Piece piece);
    // Drops the first n queued bytes, which the transport took.
    void Consume(size_t n);

    std::deque<Piece> pieces_;
    OutputChunkRef own_;  // the client's own bytes; pieces_ refer to it
    size_t size_ = 0;
    bool midLine_ = false;
};

}  // namespace server
}  // namespace nuvix
