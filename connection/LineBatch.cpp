/*
 * Joins the lines of several messages in one buffer, writes them with one call and then settles
 * each message's result. Begin and End bracket a message while the publishing code adds its lines;
 * End parks the result until Flush knows how many bytes went out. Without storage_, each line goes
 * straight to the connection.
 */
#include "connection/LineBatch.h"

#include <cstring>
#include <new>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"

namespace nuvix {

LineBatch::LineBatch(Nuvix2TCP& connection, int* results, bool gather)
    : connection_(connection), results_(results), storage_(gather ? new (std::nothrow) Storage : nullptr) {}

LineBatch::~LineBatch() { Flush(); }

void LineBatch::Begin(int index) {
    current_ = index;
    currentStart_ = fill_;
    currentLost_ = false;
}

void LineBatch::End(int result) {
    const int index = current_;
    const bool gathered = fill_ > currentStart_;
    // Cleared before the Flush below, so a failed write there is not taken for a loss to a message
    // still under way.
    current_ = -1;
    // A write that failed while the message was under way took a line of it.
    if (currentLost_ && result >= 0) result = NUVIX_SEND_FAILED;
    if (result < 0 || !gathered) {
        Settle(index, result);
        return;
    }
    storage_->pending[pendingCount_++] = Pending{index, fill_, result};
    if (pendingCount_ == kMaxMessages) Flush();
}

void LineBatch::Flush() {
    if (fill_ > 0) {
        int sent = 0;
        const int ok = connection_.SendInEpoch(storage_->bytes, 0, fill_, epoch_, &sent);
        // On a failed write the connection has closed itself if part of the
        // buffer went out; whatever went out whole was written all the same.
        for (int i = 0; i < pendingCount_; ++i) {
            const Pending& p = storage_->pending[i];
            // With ends at 100, 250 and 400 and 300 bytes sent, the first two messages keep their
            // results and the third fails.
            Settle(p.index, ok != 0 || p.end <= sent ? p.result : NUVIX_SEND_FAILED);
        }
        if (ok == 0) {
            // The message under way had lines in this buffer: its remaining lines are refused and
            // End turns its result into a failure.
            if (current_ >= 0 && currentStart_ < fill_) currentLost_ = true;
            broken_ = true;
        }
        fill_ = 0;
        currentStart_ = 0;
        pendingCount_ = 0;
    }
    // Ids stay held until the lines gathered before their release are written or have failed.
    ReleaseHeldIds();
}

int LineBatch::Add(const uint8_t* line, int length, uint32_t epoch) {
    // One write carries one epoch. A line too long for the buffer also flushes first, so that
    // sending it directly keeps the order.
    if (Gathering() && fill_ > 0 && (epoch != epoch_ || length > kCapacity - fill_)) Flush();
    if (currentLost_) return 0;
    if (!Gathering() || length > kCapacity) return connection_.SendInEpoch(line, 0, length, epoch);
    std::memcpy(storage_->bytes + fill_, line, static_cast<size_t>(length));
    fill_ += length;
    epoch_ = epoch;
    // Success here means gathered, not sent; a later write failure reaches the message through
    // Flush.
    return 1;
}

int LineBatch::SendRaw(const uint8_t* data, int start, int length) {
    if (data == nullptr || start < 0 || length < 0) return 0;
    if (currentLost_) return 0;
    return Add(data + start, length, connection_.loginEpoch.load());
}

int LineBatch::SendLine(uint8_t* buffer, int start, int length) {
    if (buffer == nullptr || start < 0 || length < 0) return 0;
    if (currentLost_) return 0;
    const uint32_t epoch = connection_.PrepareLine(buffer, start, length);
    return Add(buffer + start, length, epoch);
}

int LineBatch::HoldMessageId() { return connection_.HoldMessageId(); }

void LineBatch::ReleaseMessageId(int id) {
    if (fill_ > 0 && heldCount_ == kMaxMessages) Flush();
    if (fill_ == 0) {
        connection_.ReleaseMessageId(id);
        return;
    }
    storage_->heldIds[heldCount_++] = id;
}

// Gathered lines go out first, or the pause would not separate them from the next block.
void LineBatch::PauseBetweenBlocks(int milliseconds) {
    Flush();
    connection_.PauseBetweenBlocks(milliseconds);
}

void LineBatch::Settle(int index, int result) {
    if (results_ != nullptr) results_[index] = result;
    if (result >= 0) ++written_;
}

void LineBatch::ReleaseHeldIds() {
    for (int i = 0; i < heldCount_; ++i) connection_.ReleaseMessageId(storage_->heldIds[i]);
    heldCount_ = 0;
}

}  // namespace nuvix
