// The reference server's log: one line per event on standard error, with
// the time. Passwords and login responses never reach it; names that came
// from a client are passed through Printable first.
//
// A client must not be able to fill the disk or stop the server through
// it: each kind of line (one format) is written at most kLinesPerKindPerSecond
// times a second, the rest counted and reported once the second is over
// ("(N more like "..." in the last second)"), and the lines go out through a
// bounded buffer that a thread of its own writes (LogWriter), so a stuck
// standard error never holds up the loop. Any thread may log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nuvix {
namespace server {

class LogWriter;

class ServerLog {
public:
    using Clock = std::chrono::steady_clock;
    enum class Level { kQuiet, kNormal, kVerbose };

    static constexpr int kLinesPerKindPerSecond = 20;
    static constexpr size_t kBufferBytes = 1u << 20;

    ServerLog();
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    void SetLevel(Level level) { level_ = level; }
    bool Verbose() const { return level_ == Level::kVerbose; }

    // Events every operator wants: listening, connections, logins, drops.
    void Event(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Details for --verbose (every subscription, every refused line).
    void Detail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Reports the kinds of line held back in a second that has ended; the
    // server's loop calls it now and then.
    void Tick(Clock::time_point now);
    // Waits up to ms until the lines logged so far are written out.
    void WaitWritten(int ms);

    // A client-given text fit for a log line: cut to a safe length, bytes
    // outside printable ASCII shown as '?'.
    static std::string Printable(const std::string& text);

    // Tests read the log: each line (without time stamp or line feed) goes
    // to sink instead of standard error. Set before the server runs.
    void SetSinkForTesting(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

private:
    struct Kind {
        Clock::time_point secondStart;
        int written = 0;        // lines of this kind in the current second
        uint64_t heldBack = 0;  // lines beyond the limit in it
        std::string sample;     // the first of those
    };
    void Write(const char* format, va_list arguments);
    void ReportHeldBack(Kind& kind);
    void Emit(const std::string& text);

    std::atomic<Level> level_{Level::kNormal};
    std::function<void(const std::string&)> sink_;
    std::mutex mutex_;  // guards the fields below
    std::map<const char*, Kind> kinds_;  // by format: each call site is one kind
    std::unique_ptr<LogWriter> writer_;  // made for the first line to standard error
};

}  // namespace server
}  // namespace nuvix
