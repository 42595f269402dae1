#include "tools/server/monitor/HttpRequest.h"

#include <cstring>

namespace nuvix {
namespace server {

namespace {

constexpr size_t kMaxMethodBytes = 16;

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
// Visible ASCII, no blank: what a request target may hold.
bool IsTargetByte(char c) { return c > 0x20 && c < 0x7f; }

// Where the head ends (after its blank line), or npos. Lines end in CR LF;
// a bare LF is taken too, as most servers do.
size_t HeadEnd(const std::string& text) {
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
        if (lf + 1 < text.size() && text[lf + 1] == '\n') return lf + 2;
        if (lf + 2 < text.size() && text[lf + 1] == '\r' && text[lf + 2] == '\n') return lf + 3;
    }
    return std::string::npos;
}

// "METHOD SP TARGET SP HTTP/1.x", without its line end.
bool ParseRequestLine(const std::string& line, HttpRequest* request) {
    const size_t firstSpace = line.find(' ');
    if (firstSpace == std::string::npos || firstSpace == 0 || firstSpace > kMaxMethodBytes) return false;
    const size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos) return false;
    const std::string method = line.substr(0, firstSpace);
    const std::string target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string version = line.substr(secondSpace + 1);
    for (char c : method) {
        if (!IsUpper(c)) return false;
    }
    if (target.empty() || target[0] != '/' || target.size() > kMaxRequestTargetBytes) return false;
    for (char c : target) {
        if (!IsTargetByte(c)) return false;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    request->method = method;
    request->path = target.substr(0, target.find('?'));
    return true;
}

}  // namespace

HeadState ParseRequestHead(const std::string& received, HttpRequest* request) {
    // A NUL anywhere in a head is never legitimate.
    const size_t end = HeadEnd(received);
    if (end == std::string::npos) {
        if (received.size() >= kMaxRequestHeadBytes) return HeadState::kTooLarge;
        if (std::memchr(received.data(), '\0', received.size()) != nullptr) return HeadState::kMalformed;
        return HeadState::kIncomplete;
    }
    if (end > kMaxRequestHeadBytes) return HeadState::kTooLarge;
    if (std::memchr(received.data(), '\0', end) != nullptr) return HeadState::kMalformed;
    size_t lineEnd = received.find('\n');
    std::string line = received.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ParseRequestLine(line, request) ? HeadState::kComplete : HeadState::kMalformed;
}

}  // namespace server
}  // namespace nuvix
