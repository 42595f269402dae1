// A NuvixEventListener for connection-level tests: records every event the
// connection raises, without a link in between.
#pragma once

#include <string>
#include <vector>

#include "api/NuvixEventListener.h"
#include "tests/support/EventRecord.h"

namespace nuvix {
namespace testing {

// Keeps what a connection reports as plain values that a test can compare afterwards. Each
// callback of RecordingSink builds one event and appends it within Record; statuses and channels
// go to the lists of EventRecord, subject messages to the list here. Of the header text only its
// presence is kept, and a null subject becomes an empty string.
struct SinkSubjectEvent {
    std::string subject;
    bool hasHeaderText;
    std::string data;
    bool zeroAfterData;
    int number1;
    int number2;
};

class RecordingSink : public NuvixEventListener, public EventRecord {
public:
    virtual ~RecordingSink() = default;

    void OnStatus(int code, const char* text) override {
        Record([&] { statuses.push_back(MakeStatus(code, text)); });
    }
    void OnChannelMessage(const char* code, int codeLength, const char* name, const unsigned char* data,
                          int length) override {
        Record([&] { channels.push_back(MakeChannel(code, codeLength, name, data, length)); });
    }
    void OnSubjectMessage(const char* subject, const char* headerText, const unsigned char* data, int length,
                          int number1, int number2) override {
        Record([&] {
            // Reads data[length], one byte past the message, so the caller's buffer must have that
            // byte; zeroAfterData tells whether it is zero.
            subjects.push_back(SinkSubjectEvent{subject != nullptr ? subject : "", headerText != nullptr,
                                                Data(data, length), data[length] == 0, number1, number2});
        });
    }

    std::vector<SinkSubjectEvent> subjects;
};

}  // namespace testing
}  // namespace nuvix
