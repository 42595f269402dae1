// A NuvixEventListener for connection-level tests: records every event the
// connection raises, without a link in between.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "api/NuvixEventListener.h"
#include "tests/support/RecordingListener.h"

namespace nuvix {
namespace testing {

struct SinkSubjectEvent {
    std::string subject;
    bool hasHeaderText;
    std::string data;
    bool zeroAfterData;
    int number1;
    int number2;
};

class RecordingSink : public NuvixEventListener {
public:
    virtual ~RecordingSink() = default;

    void OnStatus(int code, const char* text) override {
        Record([&] { statuses.push_back(StatusEvent{code, text != nullptr, text != nullptr ? text : ""}); });
    }
    void OnChannelMessage(const char* code, int codeLength, const char* name, const unsigned char* data,
                          int length) override {
        Record([&] {
            channels.push_back(ChannelEvent{
                code != nullptr ? code : "", codeLength, name != nullptr, name != nullptr ? name : "",
                std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), data[length] == 0});
        });
    }
    void OnSubjectMessage(const char* subject, const char* headerText, const unsigned char* data, int length,
                          int number1, int number2) override {
        Record([&] {
            subjects.push_back(SinkSubjectEvent{
                subject != nullptr ? subject : "", headerText != nullptr,
                std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), data[length] == 0,
                number1, number2});
        });
    }

    template <typename Pred>
    bool WaitUntil(Pred done, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
    bool WaitForStatuses(size_t n, int timeoutMs = 5000) {
        return WaitUntil([&] { return statuses.size() >= n; }, timeoutMs);
    }
    std::vector<StatusEvent> Statuses() {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StatusEvent> statuses;
    std::vector<ChannelEvent> channels;
    std::vector<SinkSubjectEvent> subjects;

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
