#include <cstring>
#include <new>

#include "support/HashPageStore.h"
#include "support/PageLayout.h"

namespace nuvix {

using page_layout::kKeyChunkBytes;

// One chunk of the list: whole keys back to back, each with its zero byte.
struct KeyList::Chunk {
    char text[kKeyChunkBytes];
    int32_t readPosition;
    int32_t fillCount;
    Chunk* next;
};

bool KeyList::TryAppend(const char* key, int32_t length) {
    if (key == nullptr || length < 0 || length + 1 > kKeyChunkBytes) return false;
    if (head_ == nullptr || head_->fillCount + length + 1 > kKeyChunkBytes) {
        // New chunks go in front: a list read back returns its newest chunk
        // first, which callers walking the whole list do not mind.
        Chunk* chunk = new (std::nothrow) Chunk();
        if (chunk == nullptr) return false;
        chunk->next = head_;
        head_ = chunk;
    }
    std::memcpy(head_->text + head_->fillCount, key, static_cast<size_t>(length));
    head_->text[head_->fillCount + length] = '\0';
    head_->fillCount += length + 1;
    return true;
}

void KeyList::Append(const char* key, int32_t length) { TryAppend(key, length); }

const char* KeyList::NextKey() {
    while (head_ != nullptr && head_->readPosition >= head_->fillCount) {
        Chunk* next = head_->next;
        delete head_;
        head_ = next;
    }
    if (head_ == nullptr) return nullptr;
    const char* key = head_->text + head_->readPosition;
    // Every key in a chunk ends in a zero byte before the fill count.
    const void* end = std::memchr(key, '\0', static_cast<size_t>(head_->fillCount - head_->readPosition));
    head_->readPosition = static_cast<int32_t>(static_cast<const char*>(end) - head_->text) + 1;
    return key;
}

void KeyList::Clear() {
    while (head_ != nullptr) {
        Chunk* next = head_->next;
        delete head_;
        head_ = next;
    }
}

}  // namespace nuvix
