// A message id held from the line sink for as long as its message is being
// sent (see LineSink::HoldMessageId). A receiver keys the blocks of pending
// messages by id alone, so while one message of this process is still going
// out block by block, no other message of the process (on any link, on any
// thread) is handed the same id.
#pragma once

#include "protocol/LineSink.h"

namespace nuvix {

class HeldMessageId {
public:
    explicit HeldMessageId(LineSink& out) : out_(out), id_(out.HoldMessageId()) {}
    ~HeldMessageId() { out_.ReleaseMessageId(id_); }
    HeldMessageId(const HeldMessageId&) = delete;
    HeldMessageId& operator=(const HeldMessageId&) = delete;

    int Value() const { return id_; }

private:
    LineSink& out_;
    int id_;
};

}  // namespace nuvix
