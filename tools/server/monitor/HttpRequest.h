// The head of an HTTP/1.x request to the monitor, read strictly: the
// monitor serves a few read-only pages, so anything beyond a plain
// "GET /path HTTP/1.1" with headers is refused. The bytes come from any
// process that can reach the port and are not trusted.
#pragma once

#include <cstddef>
#include <string>

namespace nuvix {
namespace server {

// The whole head (request line and headers) may hold at most this much.
constexpr size_t kMaxRequestHeadBytes = 8192;
// The request target, query included.
constexpr size_t kMaxRequestTargetBytes = 1024;

enum class HeadState {
    kIncomplete,  // no blank line yet; read more
    kComplete,
    kMalformed,   // answered 400
    kTooLarge,    // no end within kMaxRequestHeadBytes; answered 431
};

struct HttpRequest {
    std::string method;  // as sent, e.g. "GET"
    std::string path;    // the target without its query, e.g. "/metrics"
};

// Looks at the bytes received so far. On kComplete, request holds the
// request line's method and path; the headers are not needed and skipped.
HeadState ParseRequestHead(const std::string& received, HttpRequest* request);

}  // namespace server
}  // namespace nuvix
