// The connection's receive buffer. It holds up to its capacity (several of
// the longest lines the protocol allows), but takes that memory only once the
// peer sends enough to need it: a link waits with a small start, and the
// first receive that fills the buffer (more bytes are waiting, or a line is
// longer than the start) grows it to the whole capacity, where it stays for
// the life of the connection object. The held bytes keep their offsets, so
// to a reader the buffer behaves as one of the whole capacity from the
// start, only that its address may change at a growth.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace nuvix {

class ReceiveBuffer {
public:
    // Both zero-filled when taken; Data() is null when memory ran out.
    ReceiveBuffer(int32_t capacity, int32_t startBytes)
        : bytes_(new (std::nothrow) uint8_t[static_cast<size_t>(startBytes)]()),
          capacity_(capacity),
          size_(bytes_ ? startBytes : 0) {}
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

    uint8_t* Data() const { return bytes_.get(); }
    int32_t Capacity() const { return capacity_; }
    // Bytes taken so far: the start, or the capacity once grown.
    int32_t Size() const { return size_; }

    // Room for a receive behind `fill` held bytes when at most `limit`
    // bytes may be held in all. 0 only when the buffer is full, which after
    // GrowIfFull means the memory for a growth ran out.
    int32_t RoomBehind(int32_t fill, int32_t limit) const { return std::max(0, std::min(limit, size_) - fill); }

    // After a receive: when `fill` held bytes fill what was taken so far,
    // grows to the whole capacity, the held bytes copied and the rest
    // zero-filled. Without memory for it the buffer stays as it is.
    void GrowIfFull(int32_t fill) {
        if (!bytes_ || fill < size_ || size_ >= capacity_) return;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(capacity_)]());
        if (!grown) return;
        std::memcpy(grown.get(), bytes_.get(), static_cast<size_t>(std::min(fill, size_)));
        bytes_ = std::move(grown);
        size_ = capacity_;
    }

    // For tests: the state of a connection made while memory ran out.
    void DropForTesting() {
        bytes_.reset();
        size_ = 0;
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    const int32_t capacity_;
    int32_t size_;
};

}  // namespace nuvix
