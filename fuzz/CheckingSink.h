// The event sink of the fuzz targets: checks what a listener may rely on in
// every event (texts terminated, lengths positive and matching, a zero byte
// after every delivered buffer) and aborts when something does not hold.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "api/NuvixEventListener.h"

namespace nuvix {
namespace fuzzing {

inline void Check(bool ok) {
    if (!ok) std::abort();
}

// Reads a whole zero-terminated text, so that ASan sees a missing zero.
inline size_t TextLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

class CheckingSink : public NuvixEventListener {
public:
    virtual ~CheckingSink() = default;

    void OnStatus(int, const char* text) override { TextLength(text); }
    void OnChannelMessage(const char* channelCode, int channelLength, const char* messageName,
                          const unsigned char* data, int length) override {
        Check(channelCode != nullptr);
        Check(static_cast<size_t>(channelLength) == TextLength(channelCode));
        TextLength(messageName);
        CheckData(data, length);
    }
    void OnSubjectMessage(const char* subject, const char* headerText, const unsigned char* data, int length,
                          int number1, int) override {
        Check(subject != nullptr);
        TextLength(subject);
        Check(headerText == nullptr);
        Check(number1 == 0);
        CheckData(data, length);
    }

private:
    static void CheckData(const unsigned char* data, int length) {
        Check(data != nullptr && length > 0);
        // Touch every byte, then the terminator.
        unsigned sum = 0;
        for (int i = 0; i < length; ++i) sum += data[i];
        volatile unsigned sink = sum;
        (void)sink;
        Check(data[length] == 0);
    }
};

}  // namespace fuzzing
}  // namespace nuvix
