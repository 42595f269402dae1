#include "protocol/PartialMessage.h"

#include <cstdlib>
#include <cstring>

#include "protocol/PayloadEncodings.h"
#include "protocol/WireLayout.h"

namespace nuvix {

PartialMessage::PartialMessage() = default;

PartialMessage::~PartialMessage() { FreeData(); }

void PartialMessage::UseBudget(int64_t* budget, int64_t limit) {
    FreeData();
    budget_ = budget;
    limit_ = limit;
}

void PartialMessage::ReturnBudget() {
    if (budget_ != nullptr) *budget_ -= reserved_;
    reserved_ = 0;
}

void PartialMessage::FreeData() {
    std::free(data);
    data = nullptr;
    capacity_ = 0;
    ReturnBudget();
}

bool PartialMessage::MakeData(int32_t size) {
    ReturnBudget();
    total = size;
    // One byte more than the data: the delivery puts its zero byte there.
    const size_t bytes = static_cast<size_t>(size) + 1;
    const bool reuse = data != nullptr && size > 0 && bytes <= capacity_;
    if (!reuse) FreeData();
    if (size <= 0) return false;
    if (budget_ != nullptr && *budget_ + size > limit_) {
        FreeData();
        return false;
    }
    // Not zero-filled: the data are delivered only once every byte up to
    // the total has been decoded into place.
    if (!reuse) {
        data = static_cast<uint8_t*>(std::malloc(bytes));
        if (data == nullptr) return false;
        capacity_ = bytes;
    }
    if (budget_ != nullptr) {
        reserved_ = size;
        *budget_ += size;
    }
    return true;
}

bool PartialMessage::StoreDecoded(const uint8_t* in, int inStart, int count) {
    if (count <= 0 || data == nullptr) return true;
    const int32_t room = total - received;
    if (room <= 0) return true;
    // The decoder writes at most one byte per input byte, so with room for
    // count bytes it can go straight into the message.
    if (count <= room) {
        received += EscapeDecode(data, received, in, inStart, count);
        return true;
    }
    // Otherwise decode the whole piece in one call (the shift state must run
    // across it) into scratch as large as the piece, and keep what fits.
    uint8_t* scratch = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(count)));
    if (scratch == nullptr) return false;
    const int written = EscapeDecode(scratch, 0, in, inStart, count);
    const int kept = written < room ? written : room;
    std::memcpy(data + received, scratch, static_cast<size_t>(kept));
    std::free(scratch);
    received += kept;
    return true;
}

void PartialMessage::Recycle() {
    if (capacity_ > kKeptDataBytes) {
        FreeData();
    } else {
        ReturnBudget();
    }
    std::memset(channelCode, 0, sizeof channelCode);
    headerText.Release();
    total = 0;
    received = 0;
    expectedSequence = 0;
    number1 = 0;
    number2 = 0;
    lastUpdate = 0;
    // The name keeps its block: the next message's name is copied into it
    // when it fits.
}

void PartialMessage::AdvanceSequence() {
    expectedSequence = expectedSequence == wire::kLastSequence ? wire::kFirstContinuationSequence
                                                               : static_cast<uint8_t>(expectedSequence + 1);
}

uint8_t PartialMessage::PreviousSequence() const {
    return expectedSequence == wire::kFirstContinuationSequence ? wire::kLastSequence
                                                                : static_cast<uint8_t>(expectedSequence - 1);
}

}  // namespace nuvix
