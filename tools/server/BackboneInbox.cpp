/*
 * Passes messages from any thread to the loop through a locked queue and a pipe that wakes the
 * loop. Deliver signals when the queue stops being empty, and Take signals again when it leaves
 * messages behind. bytes_ counts key plus line, so both must measure a message alike.
 */
#include "tools/server/BackboneInbox.h"

#include <cerrno>
#include <cstring>
#include "tools/server/TakeByBytes.h"

namespace nuvix {
namespace server {

BackboneInbox::BackboneInbox(std::string name, size_t maxBytes, size_t takeBytes,
                             std::function<void(const std::string&)> log)
    : name_(std::move(name)), maxBytes_(maxBytes), takeBytes_(takeBytes), log_(std::move(log)) {}

bool BackboneInbox::Open(std::string* error) {
    if (wake_.Open()) return true;
    *error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
}

bool BackboneInbox::Deliver(BackboneMessage message, uint64_t lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t size = message.key.size() + message.line.size();
    // With a limit of 100 and 90 bytes waiting, a message of 10 fits and one of 11 is dropped. One
    // larger than the limit is dropped even when the queue is empty.
    if (bytes_ + size > maxBytes_) {
        dropped_ += lines;
        // log_ is called with mutex_ held, so it must not call back into Deliver, Bytes or Take.
        if (dropRun_.Drop(lines) && log_) log_(name_ + " full (" + std::to_string(bytes_) + " bytes); dropping messages");
        return false;
    }
    if (const uint64_t ended = dropRun_.Pass()) {
        if (log_) log_(name_ + " accepts again; " + std::to_string(ended) + " messages dropped");
    }
    message.lines = lines;
    queue_.push_back(std::move(message));
    bytes_ += size;
    if (queue_.size() == 1) wake_.Signal();
    return true;
}

size_t BackboneInbox::Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

void BackboneInbox::Take(std::vector<BackboneMessage>& out) {
    // Drained before the queue is taken, so a message queued meanwhile
    // leaves the pipe readable for the next turn.
    wake_.Drain();
    std::lock_guard<std::mutex> lock(mutex_);
    TakeByBytes(queue_, bytes_, out, takeBytes_,
                [](const BackboneMessage& m) { return m.key.size() + m.line.size(); });
    if (!queue_.empty()) wake_.Signal();
}

}  // namespace server
}  // namespace nuvix
