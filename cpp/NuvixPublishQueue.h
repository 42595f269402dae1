// The bounded queue of messages that publish() hands to the sender thread.
// It counts bytes (payload plus names) and knows the messages being written,
// so a flush can wait until those are out too. The sender takes a run of
// consecutive short messages at a time, which the link writes together
// (slot 23). The owner's lock guards it.
#ifndef NUVIX15SE_PUBLISH_QUEUE_H
#define NUVIX15SE_PUBLISH_QUEUE_H

#include <cstddef>
#include <deque>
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

class PublishQueue {
public:
    static constexpr std::size_t kDefaultLimit = std::size_t{64} * 1024 * 1024;

    // False when the message would take the queue past its limit. *wasIdle
    // tells whether no message was waiting before this one.
    bool TryPush(Outgoing message, bool* wasIdle = nullptr) {
        const std::size_t cost = message.Cost();
        if (cost > limit_ || bytes_ > limit_ - cost) return false;
        if (wasIdle != nullptr) *wasIdle = messages_.empty();
        bytes_ += cost;
        messages_.push_back(std::move(message));
        return true;
    }
    bool HasWaiting() const { return !messages_.empty(); }
    // The next message, and when it is short, the short messages right
    // behind it, as long as their bytes stay within maxBytes and their count
    // within maxCount. Each stays counted until Written.
    void TakeRun(std::vector<Outgoing>* run, std::size_t maxBytes, std::size_t maxCount) {
        std::size_t bytes = 0;
        do {
            bytes += messages_.front().Cost();
            run->push_back(std::move(messages_.front()));
            messages_.pop_front();
            ++writing_;
        } while (run->back().Short() && !messages_.empty() && messages_.front().Short() &&
                 run->size() < maxCount && bytes + messages_.front().Cost() <= maxBytes);
    }
    void Written(const Outgoing& message) {
        bytes_ -= message.Cost();
        --writing_;
    }
    bool Drained() const { return messages_.empty() && writing_ == 0; }
    // Drops what waits (the message being written stays counted); returns
    // the number of messages dropped.
    std::size_t DropWaiting() {
        for (const Outgoing& m : messages_) bytes_ -= m.Cost();
        const std::size_t dropped = messages_.size();
        messages_.clear();
        return dropped;
    }
    void SetLimit(std::size_t bytes) { limit_ = bytes; }
    // Messages waiting, and with those being written.
    std::size_t Waiting() const { return messages_.size(); }
    std::size_t Count() const { return messages_.size() + writing_; }
    std::size_t Bytes() const { return bytes_; }

private:
    std::deque<Outgoing> messages_;
    std::size_t bytes_ = 0;
    std::size_t limit_ = kDefaultLimit;
    std::size_t writing_ = 0;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_PUBLISH_QUEUE_H
