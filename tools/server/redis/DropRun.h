// A run of dropped messages, logged at its start and, with its length, at
// its end, so that a long run costs two log lines rather than one a drop.
// Not thread-safe: its owner's lock guards it.
#pragma once

#include <cstdint>

namespace nuvix {
namespace server {

class DropRun {
public:
    // Counts one drop; true when it starts a run (log that).
    bool Drop() {
        ++inRun_;
        if (dropping_) return false;
        dropping_ = true;
        return true;
    }
    // A message got through: the length of the run it ended, or 0 when
    // there was none (log a non-zero one).
    uint64_t Pass() {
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
