// The bytes waiting to go out to one client. Lines are appended as the loop
// produces them and written in as few sends as the kernel takes, when the
// socket is writable; nothing here ever blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/server/Transport.h"

namespace nuvix {
namespace server {

class OutputBuffer {
public:
    enum class FlushResult { kEmpty, kMore, kFailed };

    size_t Size() const { return data_.size() - head_; }
    bool Empty() const { return Size() == 0; }

    void Append(const char* bytes, size_t n) { data_.append(bytes, n); }
    void Append(const std::string& bytes) { data_.append(bytes); }
    // Appends a line scrambled with seed, as subject lines travel.
    void AppendScrambled(const std::string& plainLine, int32_t seed);

    // Writes as much as the transport takes without waiting: kEmpty when
    // everything went out, kMore when it is full, kFailed when the peer is
    // gone.
    FlushResult Flush(Transport& transport);
    void Clear();

    // Every line is queued whole, but the kernel may take part of one. True
    // when the bytes sent so far end inside a line.
    bool MidLine() const { return midLine_; }
    // Discards everything queued but the rest of a line already begun.
    void KeepOnlyStartedLine();

private:
    std::string data_;
    size_t head_ = 0;  // bytes before head_ have been sent
    bool midLine_ = false;
};

}  // namespace server
}  // namespace nuvix
