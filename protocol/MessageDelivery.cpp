#include <cstring>

#include "protocol/EventSink.h"
#include "protocol/MessageDelivery.h"
#include "protocol/PayloadEncodings.h"
#include "protocol/WireLayout.h"

namespace nuvix {

namespace {

// A channel code has at most four characters: measured here rather than
// through a library call per message.
size_t CodeLength(const char* code) {
    size_t n = 0;
    while (n < wire::kChannelCodeLength && code[n] != '\0') ++n;
    return n;
}

// The copies handed to the sink, made in one block of the connection's
// delivery buffer: each text with its zero byte, then the data and their
// zero byte (last, so that a sink that reads past the data leaves what was
// copied). Given back when the delivery call returns; Data() is null when no
// memory could be had.
class Copies {
public:
    // held: the data are the caller's, zero byte included, and only the
    // texts are copied.
    Copies(DeliveryBuffer& buffer, const char* first, size_t firstLength, const char* second, const uint8_t* data,
           int length, bool held = false)
        : buffer_(buffer) {
        const size_t firstSize = firstLength + 1;
        const size_t secondSize = second != nullptr ? std::strlen(second) + 1 : 0;
        const size_t dataLength = static_cast<size_t>(length);
        block_ = buffer.Take(firstSize + secondSize + (held ? 0 : dataLength + 1));
        if (block_ == nullptr) return;
        std::memcpy(block_, first, firstLength);
        block_[firstLength] = '\0';
        firstLength_ = static_cast<int>(firstSize - 1);
        if (second != nullptr) {
            second_ = block_ + firstSize;
            std::memcpy(second_, second, secondSize);
        }
        if (held) {
            data_ = data;
            return;
        }
        unsigned char* copy = reinterpret_cast<unsigned char*>(block_ + firstSize + secondSize);
        std::memcpy(copy, data, dataLength);
        copy[dataLength] = 0;
        data_ = copy;
    }
    ~Copies() {
        if (block_ != nullptr) buffer_.Release(block_);
    }
    Copies(const Copies&) = delete;
    Copies& operator=(const Copies&) = delete;

    char* First() const { return block_; }
    int FirstLength() const { return firstLength_; }
    char* Second() const { return second_; }
    const unsigned char* Data() const { return data_; }

private:
    DeliveryBuffer& buffer_;
    char* block_ = nullptr;
    char* second_ = nullptr;
    const unsigned char* data_ = nullptr;
    int firstLength_ = 0;
};

}  // namespace

void MessageDelivery::Channel(const char* channelCode, const char* messageName, const uint8_t* data, int length) {
    if (sink_ == nullptr || length <= 0 || channelCode == nullptr || data == nullptr) return;
    const Copies copies(buffer_, channelCode, CodeLength(channelCode), messageName, data, length);
    if (copies.Data() == nullptr) return;  // lost without a report
    sink_->OnChannelMessage(copies.First(), copies.FirstLength(), copies.Second(), copies.Data(), length);
}

void MessageDelivery::ChannelHeld(const char* channelCode, const char* messageName, const unsigned char* data,
                                  int length) {
    if (sink_ == nullptr || length <= 0 || channelCode == nullptr || data == nullptr) return;
    const Copies copies(buffer_, channelCode, CodeLength(channelCode), messageName, data, length, true);
    if (copies.Data() == nullptr) return;  // lost without a report
    sink_->OnChannelMessage(copies.First(), copies.FirstLength(), copies.Second(), copies.Data(), length);
}

void MessageDelivery::SubjectHeld(const char* subject, const char* headerText, const unsigned char* data,
                                  int length, int number1, int number2) {
    if (sink_ == nullptr || length <= 0 || subject == nullptr || data == nullptr) return;
    const Copies copies(buffer_, subject, std::strlen(subject), headerText, data, length, true);
    if (copies.Data() == nullptr) return;  // lost without a report
    sink_->OnSubjectMessage(copies.First(), copies.Second(), copies.Data(), length, number1, number2);
}

void MessageDelivery::ChannelLine(uint8_t* line, int length) {
    if (sink_ == nullptr || length <= 0 || line == nullptr) return;
    // The code, cut at a zero byte among its four, gets a copy of its own
    // with its zero byte; the data stay where they are, and the byte after
    // them, the line's CR, becomes their zero byte.
    char code[wire::kChannelCodeLength + 1];
    std::memcpy(code, line, wire::kChannelCodeLength);
    code[wire::kChannelCodeLength] = '\0';
    const size_t codeLength = CodeLength(code);
    code[codeLength] = '\0';
    unsigned char* data = line + wire::kChannelDataOffset;
    data[length] = 0;
    sink_->OnChannelMessage(code, static_cast<int>(codeLength), nullptr, data, length);
}

void MessageDelivery::Subject(const char* subject, const char* headerText, const uint8_t* data, int length,
                              int number1, int number2) {
    if (sink_ == nullptr || length <= 0 || subject == nullptr || data == nullptr) return;
    const Copies copies(buffer_, subject, std::strlen(subject), headerText, data, length);
    if (copies.Data() == nullptr) return;  // lost without a report
    sink_->OnSubjectMessage(copies.First(), copies.Second(), copies.Data(), length, number1, number2);
}

bool MessageDelivery::SubjectEscaped(const char* subject, int subjectLength, const uint8_t* escaped, int count,
                                     int total, int number1, int number2) {
    if (sink_ == nullptr) return true;  // nothing to hand over, and nothing to keep
    if (subject == nullptr || escaped == nullptr || subjectLength < 0 || total <= 0 || count < total) return false;
    // The same layout as Copies: the subject and its zero byte, then the
    // data (room for all count decoded bytes) and their zero byte.
    const size_t subjectSize = static_cast<size_t>(subjectLength) + 1;
    char* block = buffer_.Take(subjectSize + static_cast<size_t>(count) + 1);
    if (block == nullptr) return false;
    unsigned char* data = reinterpret_cast<unsigned char*>(block + subjectSize);
    if (EscapeDecode(data, 0, escaped, 0, count) < total) {
        buffer_.Release(block);
        return false;
    }
    std::memcpy(block, subject, subjectSize - 1);
    block[subjectSize - 1] = '\0';
    data[total] = 0;
    sink_->OnSubjectMessage(block, nullptr, data, total, number1, number2);
    buffer_.Release(block);
    return true;
}

}  // namespace nuvix
