// Bytes that several clients' output queues refer to. A line fanned out to
// many subscribers is stored once, in the loop turn's chunk, and each
// subscriber's queue holds a reference to its range (OutputBuffer), so the
// fan-out costs a pointer per subscriber instead of a copy of the line.
// A chunk only grows: the bytes a queue refers to never change, and queues
// hold positions, not pointers, so a growing chunk may move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nuvix {
namespace server {

struct OutputChunk {
    std::string bytes;
    // The loop turn whose lines it holds; 0 for a client's own bytes.
    uint64_t turn = 0;
};

using OutputChunkRef = std::shared_ptr<OutputChunk>;

// Where a line went in a chunk.
struct ChunkRange {
    const OutputChunkRef* chunk;  // valid until the next Add
    size_t begin;
    size_t end;
};

// The chunks of the current loop turn: the relay adds each line it fans out
// once, and hands its range to every subscriber's queue.
class TurnChunks {
public:
    // Lines go into chunks of about this size, so that a queue that holds
    // one line of a chunk never keeps much more alive (see
    // OutputBuffer::CopyLightlyUsed).
    static constexpr size_t kChunkBytes = 64 * 1024;

    // A new turn: its lines go to a chunk of their own. A chunk that no
    // queue refers to any more is used again.
    void StartTurn(uint64_t turn) { turn_ = turn; }
    uint64_t Turn() const { return turn_; }
    ChunkRange Add(const char* bytes, size_t n);

private:
    // Chunks kept for use again once the queues are done with them.
    static constexpr size_t kRecentChunks = 8;
    void NextChunk(size_t n);

    OutputChunkRef current_;
    std::vector<OutputChunkRef> recent_;
    uint64_t turn_ = 1;
};

}  // namespace server
}  // namespace nuvix
