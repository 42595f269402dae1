// libFuzzer target for the monitor's reading of an HTTP request head: the
// input is what a peer sent, read in the two pieces the first byte chooses.
// Every verdict must keep to the limits, and a complete head must name an
// upper-case method and a path that begins with "/" and holds no query;
// once a prefix of the input is complete, so is the whole of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/CheckingSink.h"
#include "tools/server/monitor/HttpRequest.h"

namespace {

using nuvix::fuzzing::Check;
using nuvix::server::HeadState;
using nuvix::server::HttpRequest;
using nuvix::server::ParseRequestHead;

void CheckComplete(const HttpRequest& request) {
    Check(!request.method.empty() && request.method.size() <= 16);  // method length
    for (char c : request.method) Check(c >= 'A' && c <= 'Z');  // method letters
    Check(!request.path.empty() && request.path[0] == '/');  // path begins with /
    Check(request.path.find('?') == std::string::npos);  // path without its query
    Check(request.path.size() <= nuvix::server::kMaxRequestTargetBytes);  // path length
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    HttpRequest first;
    const HeadState early = ParseRequestHead(bytes.substr(0, cut), &first);
    HttpRequest whole;
    const HeadState late = ParseRequestHead(bytes, &whole);
    if (early == HeadState::kComplete) {
        CheckComplete(first);
        // A complete head stays complete, and the same, as more bytes come.
        Check(late == HeadState::kComplete && whole.method == first.method && whole.path == first.path);
    }
    if (late == HeadState::kComplete) CheckComplete(whole);
    if (late == HeadState::kIncomplete) Check(bytes.size() < nuvix::server::kMaxRequestHeadBytes);  // head bound
    return 0;
}
