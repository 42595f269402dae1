#include "tools/server/ServerLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "tools/server/ServerSettings.h"

namespace nuvix {
namespace server {

void ServerLog::Write(const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    if (sink_) {
        sink_(text);
        return;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s nuvix-server: %s\n", stamp, text);
}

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

std::string ServerLog::Printable(const std::string& text) {
    std::string shown = text.substr(0, kMaxEchoedName);
    for (char& c : shown) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return shown;
}

}  // namespace server
}  // namespace nuvix
