#include "tools/server/OutputBuffer.h"

#include "protocol/LineScramble.h"

namespace nuvix {
namespace server {

void OutputBuffer::AppendScrambled(const std::string& plainLine, int32_t seed) {
    const size_t at = data_.size();
    data_.append(plainLine);
    ScrambleLine(reinterpret_cast<uint8_t*>(&data_[at]), 0, static_cast<int>(plainLine.size()), seed);
}

OutputBuffer::FlushResult OutputBuffer::Flush(Transport& transport) {
    while (head_ < data_.size()) {
        size_t n = 0;
        const Transport::Result result = transport.Write(data_.data() + head_, data_.size() - head_, &n);
        if (result == Transport::Result::kDone) {
            head_ += n;
            midLine_ = data_[head_ - 1] != '\n';
            continue;
        }
        if (result == Transport::Result::kWouldBlock) break;
        return FlushResult::kFailed;
    }
    if (head_ == data_.size()) {
        Clear();
        return FlushResult::kEmpty;
    }
    // Keep the unsent tail at the front once most of the buffer is sent.
    if (head_ > data_.size() / 2) {
        data_.erase(0, head_);
        head_ = 0;
    }
    return FlushResult::kMore;
}

void OutputBuffer::KeepOnlyStartedLine() {
    const size_t lineEnd = midLine_ ? data_.find('\n', head_) : std::string::npos;
    if (lineEnd == std::string::npos) {
        Clear();
        return;
    }
    data_.erase(lineEnd + 1);
    data_.erase(0, head_);
    head_ = 0;
}

void OutputBuffer::Clear() {
    data_.clear();
    head_ = 0;
    // A burst once queued for a slow client need not stay allocated.
    if (data_.capacity() > (1u << 20)) std::string().swap(data_);
}

}  // namespace server
}  // namespace nuvix
