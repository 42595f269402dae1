// What the test listeners (RecordingListener, RecordingSink) share: the
// recorded events, guarded by one mutex, and bounded waits for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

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

// The status and channel events, which both listeners record alike; each
// listener keeps its own kind of subject event.
class EventRecord {
public:
    // Waits until done() holds (checked under the lock) or the time runs out.
    template <typename Pred>
    bool WaitUntil(Pred done, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
    bool WaitForStatuses(size_t n, int timeoutMs = 5000) {
        return WaitUntil([&] { return statuses.size() >= n; }, timeoutMs);
    }
    bool WaitForChannels(size_t n, int timeoutMs = 5000) {
        return WaitUntil([&] { return channels.size() >= n; }, timeoutMs);
    }

    std::vector<StatusEvent> Statuses() {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }
    std::vector<ChannelEvent> Channels() {
        std::lock_guard<std::mutex> lock(mutex);
        return channels;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StatusEvent> statuses;
    std::vector<ChannelEvent> channels;

protected:
    ~EventRecord() = default;

    // Copies of what a callback was handed; data[length] is read to record
    // whether the library put a zero byte after the data.
    static StatusEvent MakeStatus(int code, const char* text) {
        return StatusEvent{code, text != nullptr, text != nullptr ? text : ""};
    }
    static ChannelEvent MakeChannel(const char* code, int codeLength, const char* name, const unsigned char* data,
                                    int length) {
        return ChannelEvent{code != nullptr ? code : "", codeLength, name != nullptr, name != nullptr ? name : "",
                            Data(data, length), data[length] == 0};
    }
    static std::string Data(const unsigned char* data, int length) {
        return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }

    // Runs f under the lock, then wakes every waiter.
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
