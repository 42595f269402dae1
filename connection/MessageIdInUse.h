// A message id held for as long as its message is being sent. A receiver
// keys the blocks of pending messages by id alone, so while one message of
// this process is still going out block by block, no other message of the
// process (on any link, on any thread) is handed the same id.
#pragma once

namespace nuvix {

class Nuvix2TCP;

class MessageIdInUse {
public:
    // Draws the id as Nuvix2TCP::NextMessageId does and holds it.
    explicit MessageIdInUse(Nuvix2TCP& connection);
    ~MessageIdInUse();
    MessageIdInUse(const MessageIdInUse&) = delete;
    MessageIdInUse& operator=(const MessageIdInUse&) = delete;

    int Value() const { return id_; }

private:
    Nuvix2TCP& connection_;
    int id_;
};

}  // namespace nuvix
