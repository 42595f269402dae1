// Where the protocol's writers (publishing, subscriptions, the answers of the
// receive core) put their lines. The connection implements it over its
// socket; tests and fuzzers over a buffer.
#pragma once

#include <cstdint>

namespace nuvix {

class LineSink {
public:
    // Writes length bytes from data + start unchanged. 1 when all were
    // written, 0 otherwise (never negative).
    virtual int SendRaw(const uint8_t* data, int start, int length) = 0;
    // Logs, scrambles in place (with the seed in force) and writes one whole
    // line; the caller's buffer stays scrambled. 1 when written, else 0.
    virtual int SendLine(uint8_t* buffer, int start, int length) = 0;
    // The id of a message in block form, held until ReleaseMessageId: a
    // receiver keys pending blocks by id alone, so no other message of the
    // process may carry it while its blocks go out.
    virtual int HoldMessageId() = 0;
    virtual void ReleaseMessageId(int id) = 0;
    // The pause between two blocks of one message.
    virtual void PauseBetweenBlocks(int milliseconds) = 0;

protected:
    ~LineSink() = default;
};

}  // namespace nuvix
