#include "tools/server/OutputChunk.h"

#include <algorithm>

namespace nuvix {
namespace server {

ChunkRange TurnChunks::Add(const char* bytes, size_t n) {
    if (current_ == nullptr || current_->turn != turn_ || current_->bytes.size() + n > kChunkBytes) {
        if (current_ != nullptr && current_.use_count() == 1 && current_->bytes.capacity() >= n &&
            current_->bytes.capacity() <= 2 * kChunkBytes) {
            current_->bytes.clear();  // nobody refers to it: use it again
        } else {
            current_ = std::make_shared<OutputChunk>();
            current_->bytes.reserve(std::max(n, kChunkBytes));
        }
        current_->turn = turn_;
    }
    const size_t begin = current_->bytes.size();
    current_->bytes.append(bytes, n);
    return ChunkRange{&current_, begin, begin + n};
}

}  // namespace server
}  // namespace nuvix
