/*
 * Filters log lines by level, limits each format's rate and passes on what remains. Event and
 * Detail lead to Write, which formats the text and, under mutex_, either emits it or counts it as
 * held back. Held-back counts are reported by the next Write of that format or by Tick, whichever
 * comes first after the second ends.
 */
#include "tools/server/ServerLog.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "tools/server/LogWriter.h"
#include "tools/server/ServerSettings.h"

namespace nuvix {
namespace server {

ServerLog::ServerLog() = default;

ServerLog::~ServerLog() = default;

void ServerLog::Event(const char* format, ...) {
    if (level_ == Level::kQuiet) return;
    va_list arguments;
    va_start(arguments, format);
    Write(format, arguments);
    va_end(arguments);
}

void ServerLog::Detail(const char* format, ...) {
    if (level_ != Level::kVerbose) return;
    va_list arguments;
    va_start(arguments, format);
    Write(format, arguments);
    va_end(arguments);
}

void ServerLog::Write(const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    Kind& kind = kinds_[format];
    if (now - kind.secondStart >= std::chrono::seconds(1)) {
        ReportHeldBack(kind);
        kind.secondStart = now;
        kind.written = 0;
    }
    if (kind.written >= kLinesPerKindPerSecond) {
        // With 25 lines of one format in a second, 20 are written, the 21st becomes the sample and
        // the report says 5 more.
        if (kind.heldBack++ == 0) kind.sample = text;
        return;
    }
    ++kind.written;
    Emit(text);
}

void ServerLog::Tick(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : kinds_) {
        // The window is left as it is: the next Write of this kind finds the second over and
        // starts a new one.
        if (entry.second.heldBack > 0 && now - entry.second.secondStart >= std::chrono::seconds(1)) {
            ReportHeldBack(entry.second);
        }
    }
}

void ServerLog::ReportHeldBack(Kind& kind) {
    if (kind.heldBack == 0) return;
    Emit("(" + std::to_string(kind.heldBack) + " more like \"" + kind.sample + "\" in the last second)");
    kind.heldBack = 0;
    kind.sample.clear();
}

void ServerLog::Emit(const std::string& text) {
    // The sink runs with mutex_ held, so it must not log through the same ServerLog.
    if (sink_) {
        sink_(text);
        return;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    if (writer_ == nullptr) writer_ = std::make_unique<LogWriter>(STDERR_FILENO, kBufferBytes);
    writer_->Write(std::string(stamp) + " nuvix-server: " + text + "\n");
}

void ServerLog::WaitWritten(int ms) {
    LogWriter* writer = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer = writer_.get();
    }
    // Waits outside the lock so that other threads can go on logging. The pointer stays valid
    // because writer_, once made, is not replaced.
    if (writer != nullptr) writer->WaitWritten(ms);
}

std::string ServerLog::Printable(const std::string& text) {
    std::string shown = text.substr(0, kMaxEchoedName);
    for (char& c : shown) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return shown;
}

}  // namespace server
}  // namespace nuvix
