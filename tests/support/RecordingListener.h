// An ApplicationListener for tests: records every callback (copying what the
// library hands over) and lets a test wait, with a bound, for a count.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/Nuvix15SE.h"
#include "tests/support/EventRecord.h"

namespace nuvix {
namespace testing {

struct SubjectEvent {
    std::string subject;
    std::string data;
    bool zeroAfterData;
};

class RecordingListener : public ApplicationListener, public EventRecord {
public:
    virtual ~RecordingListener() = default;

    void OnChannelMessage(const char* code, int codeLength, const char* name, const unsigned char* data,
                          int length) override {
        const ChannelEvent event = MakeChannel(code, codeLength, name, data, length);
        Record([&] { channels.push_back(event); });
        if (onChannel) onChannel(event);
    }

    void OnSubjectMessage(const char* subject, const unsigned char* data, int length) override {
        const SubjectEvent event{subject != nullptr ? subject : "", Data(data, length), data[length] == 0};
        Record([&] { subjects.push_back(event); });
        if (onSubject) onSubject(event);
    }

    void OnStatus(int code, const char* text) override {
        const StatusEvent event = MakeStatus(code, text);
        Record([&] { statuses.push_back(event); });
        if (onStatus) onStatus(event);
    }

    bool WaitForSubjects(size_t n, int timeoutMs = 5000) {
        return WaitUntil([&] { return subjects.size() >= n; }, timeoutMs);
    }
    std::vector<SubjectEvent> Subjects() {
        std::lock_guard<std::mutex> lock(mutex);
        return subjects;
    }

    // Optional hooks, called on the callback's thread after recording.
    std::function<void(const StatusEvent&)> onStatus;
    std::function<void(const ChannelEvent&)> onChannel;
    std::function<void(const SubjectEvent&)> onSubject;

    std::vector<SubjectEvent> subjects;
};

}  // namespace testing
}  // namespace nuvix
