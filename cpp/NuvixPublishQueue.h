// The bounded queue of messages that publish() hands to the sender thread.
// It counts bytes (payload plus names) and knows the one message being
// written, so a flush can wait until that one is out too. The owner's lock
// guards it.
#ifndef NUVIX15SE_PUBLISH_QUEUE_H
#define NUVIX15SE_PUBLISH_QUEUE_H

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

namespace nuvix {
namespace detail {

struct Outgoing {
    bool subject = false;
    bool hasName = false;
    std::string target;  // channel or subject
    std::string name;
    std::string payload;
    std::size_t Cost() const { return payload.size() + target.size() + name.size(); }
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
    // The next message, which stays counted until Written.
    Outgoing Take() {
        Outgoing next = std::move(messages_.front());
        messages_.pop_front();
        writing_ = true;
        return next;
    }
    void Written(const Outgoing& message) {
        bytes_ -= message.Cost();
        writing_ = false;
    }
    bool Drained() const { return messages_.empty() && !writing_; }
    // Drops what waits (the message being written stays counted); returns
    // the number of messages dropped.
    std::size_t DropWaiting() {
        for (const Outgoing& m : messages_) bytes_ -= m.Cost();
        const std::size_t dropped = messages_.size();
        messages_.clear();
        return dropped;
    }
    void SetLimit(std::size_t bytes) { limit_ = bytes; }
    // Messages waiting, and with the one being written.
    std::size_t Waiting() const { return messages_.size(); }
    std::size_t Count() const { return messages_.size() + (writing_ ? 1 : 0); }
    std::size_t Bytes() const { return bytes_; }

private:
    std::deque<Outgoing> messages_;
    std::size_t bytes_ = 0;
    std::size_t limit_ = kDefaultLimit;
    bool writing_ = false;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_PUBLISH_QUEUE_H
