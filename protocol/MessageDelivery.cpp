// Hands a complete message to the event sink. Everything passed is a copy
// made just before the call (all in one allocation) and freed just after it;
// the data copy carries one zero byte after the last data byte, so a text
// payload reads as a string. Messages without data are never delivered.
#include <cstdlib>
#include <cstring>

#include "api/NuvixEventListener.h"
#include "connection/Nuvix2TCP.h"

namespace nuvix {

namespace {

// The copies handed to the sink, made in one allocation: each text with its
// zero byte, then the data and their zero byte (last, so that a sink that
// reads past the data leaves the allocation). Freed when the delivery call
// returns; Data() is null when no memory could be had.
class Copies {
public:
    Copies(const char* first, const char* second, const uint8_t* data, int length) {
        const size_t firstSize = std::strlen(first) + 1;
        const size_t secondSize = second != nullptr ? std::strlen(second) + 1 : 0;
        const size_t dataLength = static_cast<size_t>(length);
        block_ = static_cast<char*>(std::malloc(firstSize + secondSize + dataLength + 1));
        if (block_ == nullptr) return;
        std::memcpy(block_, first, firstSize);
        firstLength_ = static_cast<int>(firstSize - 1);
        if (second != nullptr) {
            second_ = block_ + firstSize;
            std::memcpy(second_, second, secondSize);
        }
        data_ = reinterpret_cast<unsigned char*>(block_ + firstSize + secondSize);
        std::memcpy(data_, data, dataLength);
        data_[dataLength] = 0;
    }
    ~Copies() { std::free(block_); }
    Copies(const Copies&) = delete;
    Copies& operator=(const Copies&) = delete;

    char* First() const { return block_; }
    int FirstLength() const { return firstLength_; }
    char* Second() const { return second_; }
    unsigned char* Data() const { return data_; }

private:
    char* block_ = nullptr;
    char* second_ = nullptr;
    unsigned char* data_ = nullptr;
    int firstLength_ = 0;
};

}  // namespace

void Nuvix2TCP::DeliverChannelMessage(const char* channelCode, const char* messageName, const uint8_t* data,
                                      int length) {
    if (eventSink == nullptr || length <= 0 || channelCode == nullptr || data == nullptr) return;
    const Copies copies(channelCode, messageName, data, length);
    if (copies.Data() == nullptr) return;  // lost without a report
    eventSink->OnChannelMessage(copies.First(), copies.FirstLength(), copies.Second(), copies.Data(), length);
}

void Nuvix2TCP::DeliverSubjectMessage(const char* subject, const char* headerText, const uint8_t* data, int length,
                                      int number1, int number2) {
    if (eventSink == nullptr || length <= 0 || subject == nullptr || data == nullptr) return;
    const Copies copies(subject, headerText, data, length);
    if (copies.Data() == nullptr) return;  // lost without a report
    eventSink->OnSubjectMessage(copies.First(), copies.Second(), copies.Data(), length, number1, number2);
}

}  // namespace nuvix
