#include "tools/server/OutputChunk.h"

#include <algorithm>

namespace nuvix {
namespace server {

namespace {
// A chunk that no queue refers to any more can take new lines.
bool Free(const OutputChunkRef& chunk, size_t n) {
    return chunk.use_count() == 1 && chunk->bytes.capacity() >= n && chunk->bytes.capacity() <= 2 * TurnChunks::kChunkBytes;
}
}  // namespace

ChunkRange TurnChunks::Add(const char* bytes, size_t n) {
    if (current_ == nullptr || current_->turn != turn_ || current_->bytes.size() + n > kChunkBytes) NextChunk(n);
    const size_t begin = current_->bytes.size();
    current_->bytes.append(bytes, n);
    return ChunkRange{&current_, begin, begin + n};
}

// The next chunk: the current one or a recent one when no queue refers to
// it any more (the usual case when every subscriber keeps up), else a new
// one; so a steady stream allocates nothing.
void TurnChunks::NextChunk(size_t n) {
    if (current_ != nullptr && !Free(current_, n)) {
        auto reusable = std::find_if(recent_.begin(), recent_.end(), [n](const OutputChunkRef& c) { return Free(c, n); });
        if (reusable != recent_.end()) {
            std::swap(*reusable, current_);
        } else {
            if (recent_.size() >= kRecentChunks) recent_.erase(recent_.begin());
            recent_.push_back(std::move(current_));
        }
    }
    if (current_ == nullptr || !Free(current_, n)) {
        current_ = std::make_shared<OutputChunk>();
        current_->bytes.reserve(std::max(n, kChunkBytes));
    }
    current_->bytes.clear();
    current_->turn = turn_;
}

}  // namespace server
}  // namespace nuvix
