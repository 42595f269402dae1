// Hands a complete message to the event sink. Everything passed is a copy
// made just before the call and freed just after it; the data copy carries
// one zero byte after the last data byte, so a text payload reads as a
// string. Messages without data are never delivered.
#include <cstdlib>
#include <cstring>

#include "api/NuvixEventListener.h"
#include "connection/Nuvix2TCP.h"

namespace nuvix {

namespace {

char* CopyText(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

unsigned char* CopyData(const uint8_t* data, int length) {
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, data, static_cast<size_t>(length));
    copy[length] = 0;
    return copy;
}

// Frees the copies when the delivery call returns (or is dropped).
struct Copies {
    ~Copies() {
        std::free(first);
        std::free(second);
        std::free(data);
    }
    char* first = nullptr;
    char* second = nullptr;
    unsigned char* data = nullptr;
};

}  // namespace

void Nuvix2TCP::DeliverChannelMessage(const char* channelCode, const char* messageName, const uint8_t* data,
                                      int length) {
    if (eventSink == nullptr || length <= 0 || channelCode == nullptr || data == nullptr) return;
    Copies copies;
    copies.first = CopyText(channelCode);
    copies.data = CopyData(data, length);
    if (copies.first == nullptr || copies.data == nullptr) return;  // lost without a report
    if (messageName != nullptr) {
        copies.second = CopyText(messageName);
        if (copies.second == nullptr) return;
    }
    eventSink->OnChannelMessage(copies.first, static_cast<int>(std::strlen(copies.first)), copies.second,
                                copies.data, length);
}

void Nuvix2TCP::DeliverSubjectMessage(const char* subject, const char* headerText, const uint8_t* data, int length,
                                      int number1, int number2) {
    if (eventSink == nullptr || length <= 0 || subject == nullptr || data == nullptr) return;
    Copies copies;
    copies.first = CopyText(subject);
    copies.data = CopyData(data, length);
    if (copies.first == nullptr || copies.data == nullptr) return;
    if (headerText != nullptr) {
        copies.second = CopyText(headerText);
        if (copies.second == nullptr) return;
    }
    eventSink->OnSubjectMessage(copies.first, copies.second, copies.data, length, number1, number2);
}

}  // namespace nuvix
