// One message being reassembled from block lines, kept in the connection's
// pending store (by address) until all its bytes are in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/OwnedText.h"

namespace nuvix {

class PartialMessage {
public:
    PartialMessage();
    ~PartialMessage();
    PartialMessage(const PartialMessage&) = delete;
    PartialMessage& operator=(const PartialMessage&) = delete;

    // Data buffers made from now on take their size from *budget, which may
    // not pass limit, and give it back when freed.
    void UseBudget(int64_t* budget, int64_t limit);

    // Makes the data buffer of `size` bytes (size > 0) and one byte more
    // (for the zero byte the delivery puts after the data), in the block the
    // message already holds when that is large enough; not zero-filled.
    // False when no memory could be had or the buffer would take the budget
    // past its limit (which counts `size`). total is set either way.
    bool MakeData(int32_t size);

    // Decodes count escape-encoded bytes from in + inStart and stores them at
    // offset received, never past total: bytes that would run past it are
    // cut off. Adds the stored count to received. False only when the
    // scratch buffer for a cut could not be had (nothing stored then).
    bool StoreDecoded(const uint8_t* in, int inStart, int count);

    // The sequence byte a continuation block must carry next, and the one
    // before it (a repeat).
    void AdvanceSequence();
    uint8_t PreviousSequence() const;

    bool Complete() const { return received >= total; }

    // Makes the record as a new one again for the next message, keeping its
    // budget and (up to kKeptDataBytes) its data block, so that messages
    // handled one after another need no allocation each.
    void Recycle();

    // Channel messages: the code up to its first zero byte, zero-filled;
    // subject messages: all zero.
    char channelCode[5] = {};
    OwnedText name;
    OwnedText headerText;  // always none
    uint8_t* data = nullptr;
    int32_t total = 0;
    int32_t received = 0;
    uint8_t expectedSequence = 0;
    int32_t number1 = 0;
    int32_t number2 = 0;
    uint64_t lastUpdate = 0;

private:
    // Gives the bytes reserved for data back to the budget (the block stays).
    void ReturnBudget();
    void FreeData();

    int64_t* budget_ = nullptr;
    int64_t limit_ = 0;
    int64_t reserved_ = 0;
    size_t capacity_ = 0;  // bytes of the block `data` points to
};

constexpr size_t kKeptDataBytes = 64 * 1024;

}  // namespace nuvix
