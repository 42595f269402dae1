// The bounded queue of messages that publish() hands to the sender thread.
// It counts bytes (payload plus names) and knows the messages being written,
// so a flush can wait until those are out too. The sender takes a run of
// consecutive short messages at a time, which the link writes together
// (slot 23). The owner's lock guards it.
#ifndef NUVIX15SE_PUBLISH_QUEUE_H
#define NUVIX15SE_PUBLISH_QUEUE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace nuvix {
namespace detail {

struct Outgoing {
    bool subject = false;
    bool hasName = false;
    std::string target;  // channel or subject
    std::string name;
    std::string payload;
    std::size_t Cost() const { return payload.size() + target.size() + name.size(); }
    // Goes in one line (a channel message without a name in its short form,
    // a subject message in one block), so it can share a write with others.
    bool Short() const { return !hasName && payload.size() <= kShortPayload; }
    static constexpr std::size_t kShortPayload = 1012;
};

// The messages wait in a vector read from `head_` on: once grown, pushing
// and taking allocate nothing (a deque of these makes a block every few
// messages), and the sender moves a run out in one pass.
class PublishQueue {
public:
    static constexpr std::size_t kDefaultLimit = std::size_t{64} * 1024 * 1024;

    // False when the message would take the queue past its limit. *wasIdle
    // tells whether no message was waiting before this one.
    bool TryPush(Outgoing message, bool* wasIdle = nullptr) {
        const std::size_t cost = message.Cost();
        if (cost > limit_ || bytes_ > limit_ - cost) return false;
        if (wasIdle != nullptr) *wasIdle = !HasWaiting();
        bytes_ += cost;
        messages_.push_back(std::move(message));
        return true;
    }
    bool HasWaiting() const { return head_ < messages_.size(); }
    // The next message, and when it is short, the short messages right
    // behind it, as long as their bytes stay within maxBytes and their count
    // within maxCount. They stay counted until Written.
    void TakeRun(std::vector<Outgoing>* run, std::size_t maxBytes, std::size_t maxCount) {
        std::size_t bytes = 0;
        do {
            Outgoing& next = messages_[head_++];
            bytes += next.Cost();
            run->push_back(std::move(next));
            ++writing_;
        } while (run->back().Short() && HasWaiting() && messages_[head_].Short() && run->size() < maxCount &&
                 bytes + messages_[head_].Cost() <= maxBytes);
        Compact();
    }
    // count messages of `bytes` bytes (their Cost) were written or failed.
    void Written(std::size_t count, std::size_t bytes) {
        bytes_ -= bytes;
        writing_ -= count;
    }
    bool Drained() const { return !HasWaiting() && writing_ == 0; }
    // Drops what waits (the messages being written stay counted); returns
    // the number of messages dropped.
    std::size_t DropWaiting() {
        const std::size_t dropped = Waiting();
        for (std::size_t i = head_; i < messages_.size(); ++i) bytes_ -= messages_[i].Cost();
        head_ = messages_.size();
        Compact();
        return dropped;
    }
    void SetLimit(std::size_t bytes) { limit_ = bytes; }
    // Messages waiting, and with those being written.
    std::size_t Waiting() const { return messages_.size() - head_; }
    std::size_t Count() const { return Waiting() + writing_; }
    std::size_t Bytes() const { return bytes_; }

private:
    // Room for this many messages is kept once the queue runs empty; more is
    // given back.
    static constexpr std::size_t kKeptRoom = 4096;

    // Drops the messages taken: all of them once none waits, else the taken
    // front when it is most of the vector (each message moves at most once
    // per doubling, as in a growing vector).
    void Compact() {
        if (!HasWaiting()) {
            messages_.clear();
            if (messages_.capacity() > kKeptRoom) std::vector<Outgoing>().swap(messages_);
            head_ = 0;
        } else if (head_ >= kKeptRoom && head_ * 2 >= messages_.size()) {
            messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }

    std::vector<Outgoing> messages_;
    std::size_t head_ = 0;  // the first message that waits
    std::size_t bytes_ = 0;
    std::size_t limit_ = kDefaultLimit;
    std::size_t writing_ = 0;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_PUBLISH_QUEUE_H
