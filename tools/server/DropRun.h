// A run of dropped messages: a queue that overflows drops many messages in
// a row, and the log should say so once when the run starts and once when
// it ends (with the count), not once per message. Not thread-safe: the
// owner calls it under the lock of its queue.
#pragma once

#include <cstdint>

namespace nuvix {
namespace server {

class DropRun {
public:
    // Counts count dropped messages; true when they start a run.
    bool Drop(uint64_t count = 1) {
        inRun_ += count;
        if (dropping_) return false;
        dropping_ = true;
        return true;
    }
    // A message was accepted: the messages the run that just ended dropped,
    // or 0 when there was none.
    uint64_t Accept() {
        if (!dropping_) return 0;
        const uint64_t ended = inRun_;
        dropping_ = false;
        inRun_ = 0;
        return ended;
    }

private:
    bool dropping_ = false;
    uint64_t inRun_ = 0;
};

}  // namespace server
}  // namespace nuvix
