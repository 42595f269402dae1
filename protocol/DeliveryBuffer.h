// The memory a delivery's copies live in. One block per connection is
// reused from message to message (it grows to the largest delivery up to
// kReusedDeliveryBytes); a larger delivery, or one that starts while the
// block is in use, gets a block of its own, freed when the delivery ends.
// Made on the first delivery, so an idle connection holds none.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace nuvix {

constexpr size_t kReusedDeliveryBytes = 64 * 1024;

class DeliveryBuffer {
public:
    DeliveryBuffer() = default;
    ~DeliveryBuffer() { std::free(block_); }
    DeliveryBuffer(const DeliveryBuffer&) = delete;
    DeliveryBuffer& operator=(const DeliveryBuffer&) = delete;

    // The block for one delivery of `size` bytes; null when no memory could
    // be had. Give it back with Release when the delivery is over.
    char* Take(size_t size) {
        if (size > kReusedDeliveryBytes || inUse_) return static_cast<char*>(std::malloc(size));
        if (size > capacity_) {
            size_t grown = capacity_ < 256 ? 256 : capacity_;
            while (grown < size) grown *= 2;
            if (grown > kReusedDeliveryBytes) grown = kReusedDeliveryBytes;
            char* bigger = static_cast<char*>(std::realloc(block_, grown));
            if (bigger == nullptr) return nullptr;
            block_ = bigger;
            capacity_ = grown;
        }
        inUse_ = true;
        return block_;
    }
    void Release(char* block) {
        if (block == block_ && block_ != nullptr) {
            inUse_ = false;
        } else {
            std::free(block);
        }
    }

private:
    char* block_ = nullptr;
    size_t capacity_ = 0;
    bool inUse_ = false;
};

}  // namespace nuvix
