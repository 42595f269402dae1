// The bounded queue of messages from a backbone to the server's loop. The
// backbone's threads Deliver; the loop waits for WakeFd to become readable
// and Takes. A message that does not fit is dropped and counted, and each
// run of drops is logged once when it starts and once when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/server/DropRun.h"
#include "tools/server/MessageBackbone.h"
#include "tools/server/WakePipe.h"

namespace nuvix {
namespace server {

class BackboneInbox {
public:
    // name starts the log lines ("nats: queue from NATS"); takeBytes bounds
    // one Take (it takes one message more when the first is longer), so a
    // burst is fanned out in turns between the clients' input.
    BackboneInbox(std::string name, size_t maxBytes, size_t takeBytes, std::function<void(const std::string&)> log);
    BackboneInbox(const BackboneInbox&) = delete;
    BackboneInbox& operator=(const BackboneInbox&) = delete;

    // Creates the wake-up pipe; false with the reason in *error.
    bool Open(std::string* error);
    int WakeFd() const { return wake_.ReadFd(); }
    // Any thread; false when the message was dropped (queue full). lines
    // is what it holds, for the count of dropped lines.
    bool Deliver(BackboneMessage message, uint64_t lines = 1);
    // The loop's thread. WakeFd stays readable while more waits.
    void Take(std::vector<BackboneMessage>& out);
    // Lines dropped since Open.
    uint64_t Dropped() const { return dropped_; }
    // Bytes waiting to be taken.
    size_t Bytes() const;

private:
    const std::string name_;
    const size_t maxBytes_;
    const size_t takeBytes_;
    const std::function<void(const std::string&)> log_;
    mutable std::mutex mutex_;  // guards the fields below
    std::deque<BackboneMessage> queue_;
    size_t bytes_ = 0;
    DropRun dropRun_;
    WakePipe wake_;
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace server
}  // namespace nuvix
