// The line sink of PublishMessages (slot 23): the publishers of
// protocol/Publishing.h build each message's lines into it exactly as they
// would for the connection, and it gathers the lines of consecutive messages
// into one buffer that goes out in one write, under the connection's send
// lock like any line. A message in block form keeps its pacing: the pause
// between two blocks first writes what is gathered, so each block leaves
// when it would have left alone. Message ids stay held until the line that
// carries them has been written (a released id could otherwise start
// another message of the process ahead of it).
//
// A message's result is final when its publisher returns a code, or once
// the write that carries its last line has ended: written when the write
// took the whole buffer or at least every byte up to the end of that line.
// After a failed write nothing is gathered any more: the rest of the
// messages go to the connection one by one, as separate calls would.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/LineSink.h"

namespace nuvix {

class Nuvix2TCP;

class LineBatch final : public LineSink {
public:
    // The most bytes one write carries, and the most messages it settles.
    static constexpr int kCapacity = 64 * 1024;
    static constexpr int kMaxMessages = 1024;

    // gather false (or no memory for the buffer): every line goes to the
    // connection at once. results, when not null, gets each message's result.
    LineBatch(Nuvix2TCP& connection, int* results, bool gather);
    ~LineBatch();
    LineBatch(const LineBatch&) = delete;
    LineBatch& operator=(const LineBatch&) = delete;

    // Message `index` begins; its lines follow.
    void Begin(int index);
    // The message's publisher returned `result`.
    void End(int result);
    // Writes what is gathered and settles the messages it carries.
    void Flush();
    // Messages whose result is final and not negative.
    int Written() const { return written_; }

    int SendRaw(const uint8_t* data, int start, int length) override;
    int SendLine(uint8_t* buffer, int start, int length) override;
    int HoldMessageId() override;
    void ReleaseMessageId(int id) override;
    void PauseBetweenBlocks(int milliseconds) override;

private:
    struct Pending {
        int index;
        int end;  // offset after its last line
        int result;
    };
    struct Storage {
        uint8_t bytes[kCapacity];
        Pending pending[kMaxMessages];
        int heldIds[kMaxMessages];
    };

    bool Gathering() const { return storage_ != nullptr && !broken_; }
    // One line whose login epoch is `epoch`: gathered, or written at once.
    int Add(const uint8_t* line, int length, uint32_t epoch);
    void Settle(int index, int result);
    void ReleaseHeldIds();

    Nuvix2TCP& connection_;
    int* const results_;
    std::unique_ptr<Storage> storage_;
    int fill_ = 0;
    uint32_t epoch_ = 0;  // of the gathered lines
    int pendingCount_ = 0;
    int heldCount_ = 0;
    int current_ = -1;
    int currentStart_ = 0;      // where the current message's gathered lines begin
    bool currentLost_ = false;  // a line of the current message was not written
    bool broken_ = false;       // a write failed: no more gathering
    int written_ = 0;
};

}  // namespace nuvix
