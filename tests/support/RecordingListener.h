// An ApplicationListener for tests: records every callback (copying what the
// library hands over) and lets a test wait, with a bound, for a count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "api/Nuvix15SE.h"

namespace nuvix {
namespace testing {

struct StatusEvent {
    int code;
    bool hasText;
    std::string text;
};

struct ChannelEvent {
    std::string code;
    int codeLength;
    bool hasName;
    std::string name;
    std::string data;
    bool zeroAfterData;
};

struct SubjectEvent {
    std::string subject;
    std::string data;
    bool zeroAfterData;
};

class RecordingListener : public ApplicationListener {
public:
    virtual ~RecordingListener() = default;

    void OnChannelMessage(const char* code, int codeLength, const char* name, const unsigned char* data,
                          int length) override {
        ChannelEvent event{code != nullptr ? code : "", codeLength, name != nullptr,
                           name != nullptr ? name : "",
                           std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)),
                           data[length] == 0};
        Record([&] { channels.push_back(event); });
        if (onChannel) onChannel(event);
    }

    void OnSubjectMessage(const char* subject, const unsigned char* data, int length) override {
        SubjectEvent event{subject != nullptr ? subject : "",
                           std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)),
                           data[length] == 0};
        Record([&] { subjects.push_back(event); });
        if (onSubject) onSubject(event);
    }

    void OnStatus(int code, const char* text) override {
        StatusEvent event{code, text != nullptr, text != nullptr ? text : ""};
        Record([&] { statuses.push_back(event); });
        if (onStatus) onStatus(event);
    }

    // Waits until done() holds (checked under the lock) or the time runs out.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
    bool WaitForStatuses(size_t n, int timeoutMs = 5000) {
        return WaitUntil([&] { return statuses.size() >= n; }, timeoutMs);
    }
    bool WaitForChannels(size_t n, int timeoutMs = 5000) {
        return WaitUntil([&] { return channels.size() >= n; }, timeoutMs);
    }
    bool WaitForSubjects(size_t n, int timeoutMs = 5000) {
        return WaitUntil([&] { return subjects.size() >= n; }, timeoutMs);
    }

    std::vector<StatusEvent> Statuses() {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }
    std::vector<ChannelEvent> Channels() {
        std::lock_guard<std::mutex> lock(mutex);
        return channels;
    }
    std::vector<SubjectEvent> Subjects() {
        std::lock_guard<std::mutex> lock(mutex);
        return subjects;
    }

    // Optional hooks, called on the callback's thread after recording.
    std::function<void(const StatusEvent&)> onStatus;
    std::function<void(const ChannelEvent&)> onChannel;
    std::function<void(const SubjectEvent&)> onSubject;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StatusEvent> statuses;
    std::vector<ChannelEvent> channels;
    std::vector<SubjectEvent> subjects;

private:
    template <typename F>
    void Record(F f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            f();
        }
        changed.notify_all();
    }
};

}  // namespace testing
}  // namespace nuvix
