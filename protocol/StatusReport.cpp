#include "protocol/StatusReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/EventSink.h"

namespace nuvix {

namespace {
constexpr size_t kStackTextBytes = 128;
}  // namespace

void ReportStatus(EventSink* sink, int code, const char* detail, const char* message) {
    if (sink == nullptr) return;
    const size_t d = detail != nullptr ? std::strlen(detail) : 0;
    const size_t m = message != nullptr ? std::strlen(message) : 0;
    if (d == 0 && m == 0) {
        sink->OnStatus(code, nullptr);
        return;
    }
    // The text is made zero-filled, d + m + 4 bytes, and lives for the call.
    // Short ones (every report of the library's own) are made on the stack:
    // a receive thread that only ever reports them never touches the heap,
    // and an idle link then holds no heap arena of that thread's.
    const size_t size = d + m + 4;
    char onStack[kStackTextBytes] = {};
    char* text = size <= sizeof onStack ? onStack : static_cast<char*>(std::calloc(size, 1));
    if (text == nullptr) return;
    if (d > 0 && m > 0) {
        std::snprintf(text, size, "%s - %s", detail, message);
    } else {
        std::snprintf(text, size, "%s", d != 0 ? detail : message);
    }
    sink->OnStatus(code, text);
    if (text != onStack) std::free(text);
}

}  // namespace nuvix
