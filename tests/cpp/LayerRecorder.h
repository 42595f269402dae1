// Records what a nuvix::Client's handlers receive, for the layer's tests.
// Every wait is bounded, so a broken layer fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NuvixClient.h"

namespace nuvix {
namespace testing {

// Copies what a Client's handlers receive into three lists that a test can read or wait on from
// another thread. Attach() routes the handlers here, and each event is added under one mutex,
// which also raises a version number and wakes the waiters. WaitUntil() tests its condition again
// whenever that number has moved; the other waits are built on it. The handlers hold a pointer to
// the recorder, so it must outlive their use.
constexpr std::chrono::milliseconds kLayerWait{10000};

struct Received {
    std::string source;  // channel code (as text, zeros cut) or subject
    // Tells a missing name from an empty one; for subject messages it stays false.
    bool hasName = false;
    std::string name;
    std::string payload;
};

class LayerRecorder {
public:
    void Attach(Client& client) {
        client.onChannelMessage([this](const ChannelMessage& m) { Channel(m); });
        client.onSubjectMessage([this](const SubjectMessage& m) { Subject(m); });
        client.onStatus([this](const StatusEvent& e) { Status(e); });
    }

    // Public so that a test's own handler can pass on the messages it wants recorded.
    void Channel(const ChannelMessage& m) {
        Received r;
        r.source = std::string(m.channel.data(), m.channel.size());
        r.hasName = m.name.has_value();
        if (m.name) r.name = std::string(*m.name);
        r.payload = std::string(m.payload);
        Add(channels_, r);
    }
    void Subject(const SubjectMessage& m) {
        Received r;
        r.source = std::string(m.subject);
        r.payload = std::string(m.payload);
        Add(subjects_, r);
    }
    void Status(const StatusEvent& e) { Add(statuses_, e); }

    std::vector<Received> Channels() const { return Copy(channels_); }
    std::vector<Received> Subjects() const { return Copy(subjects_); }
    std::vector<StatusEvent> Statuses() const { return Copy(statuses_); }

    // Waits until the condition on the recorder holds.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kLayerWait) {
        // Fixed once, so that a stream of events cannot stretch the limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Read before the condition is tested: an event that arrives during the test changes
            // the version, and the wait below then returns at once.
            const unsigned long seen = version_;
            // The conditions call Channels() or CountStatus(), which take this same non-recursive
            // mutex; holding it here would deadlock.
            lock.unlock();
            if (condition()) return true;
            lock.lock();
            if (!changed_.wait_until(lock, deadline, [&] { return version_ != seen; })) {
                lock.unlock();
                return condition();
            }
        }
    }
    // Here n is the total since the recorder was made, not the number of new messages.
    bool WaitForChannels(size_t n) {
        return WaitUntil([&] { return Channels().size() >= n; });
    }
    bool WaitForSubjects(size_t n) {
        return WaitUntil([&] { return Subjects().size() >= n; });
    }
    // Waits for the n-th status event of this kind (and code, unless 0).
    bool WaitForStatus(StatusKind kind, int code = 0, size_t n = 1) {
        return WaitUntil([&] { return CountStatus(kind, code) >= n; });
    }
    size_t CountStatus(StatusKind kind, int code = 0) const {
        size_t n = 0;
        for (const StatusEvent& e : Statuses()) n += e.kind == kind && (code == 0 || e.code == code) ? 1 : 0;
        return n;
    }

private:
    template <typename T>
    void Add(std::vector<T>& list, const T& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        list.push_back(item);
        ++version_;
        changed_.notify_all();
    }
    template <typename T>
    std::vector<T> Copy(const std::vector<T>& list) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return list;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    unsigned long version_ = 0;
    std::vector<Received> channels_;
    std::vector<Received> subjects_;
    std::vector<StatusEvent> statuses_;
};

}  // namespace testing
}  // namespace nuvix
