// The lines a reference server logs, collected for a test: the server's
// loop (and a backbone's threads) add them, the test waits for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tools/server/ServerLog.h"

namespace nuvix {
namespace testing {

class LogCollector {
public:
    // Makes log write to this collector, every level included unless told.
    void Attach(server::ServerLog& log, server::ServerLog::Level level = server::ServerLog::Level::kVerbose) {
        log.SetLevel(level);
        log.SetSinkForTesting([this](const std::string& line) { Add(line); });
    }
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        added_.notify_all();
    }
    // True when a line holding text is logged within waitMs.
    bool WaitFor(const std::string& text, int waitMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return added_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return CountLocked(text) > 0; });
    }
    size_t Count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(text);
    }
    std::string All() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const std::string& line : lines_) all += line + "\n";
        return all;
    }

private:
    size_t CountLocked(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

}  // namespace testing
}  // namespace nuvix
