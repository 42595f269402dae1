// The reference server's log: one line per event on standard error, with
// the time. Passwords and login responses never reach it; names that came
// from a client are passed through Printable first.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

namespace nuvix {
namespace server {

class ServerLog {
public:
    enum class Level { kQuiet, kNormal, kVerbose };

    void SetLevel(Level level) { level_ = level; }
    bool Verbose() const { return level_ == Level::kVerbose; }

    // Events every operator wants: listening, connections, logins, drops.
    void Event(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Details for --verbose (every subscription, every refused line).
    void Detail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A client-given text fit for a log line: cut to a safe length, bytes
    // outside printable ASCII shown as '?'.
    static std::string Printable(const std::string& text);

    // Tests read the log: each line (without time stamp or line feed) goes
    // to sink instead of standard error. Set before the server runs.
    void SetSinkForTesting(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

private:
    void Write(const char* format, va_list arguments);

    Level level_ = Level::kNormal;
    std::function<void(const std::string&)> sink_;
};

}  // namespace server
}  // namespace nuvix
