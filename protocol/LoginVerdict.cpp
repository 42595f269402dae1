#include <cstdlib>
#include <cstring>

#include "api/Nuvix15SE.h"
#include "protocol/StatusReport.h"
#include "protocol/ControlLines.h"
#include "protocol/LoginLines.h"
#include "support/OwnedText.h"

namespace nuvix {

namespace {

constexpr int kAccepted = NUVIX_LOGIN_ACCEPTED;
static_assert(kAccepted == kLoginAccepted, "the verdict code is reported as it is");
constexpr int kCodeTextOffset = 4;   // the code word's own text starts at its fifth character

// The second word of content[0, n), in place, split as SplitLineWords splits:
// words are runs of bytes other than space, CR and LF, and a zero byte ends
// the content early. Null when there is no second word.
const uint8_t* SecondWord(const uint8_t* content, int n, int* wordLength) {
    const auto delimiter = [](uint8_t c) { return c == ' ' || c == '\r' || c == '\n'; };
    const void* zero = n > 0 ? std::memchr(content, 0, static_cast<size_t>(n)) : nullptr;
    const uint8_t* const end = zero != nullptr ? static_cast<const uint8_t*>(zero) : content + (n > 0 ? n : 0);
    const uint8_t* at = content;
    for (int word = 0; word < 2; ++word) {
        while (at < end && delimiter(*at)) ++at;
        if (at == end) return nullptr;
        const uint8_t* const first = at;
        while (at < end && !delimiter(*at)) ++at;
        if (word == 1) {
            *wordLength = static_cast<int>(at - first);
            return first;
        }
    }
    return nullptr;
}

}  // namespace

int HandleLoginVerdict(EventSink* events, std::atomic<int32_t>& authorized, const uint8_t* buffer, int start,
                       int length) {
    // A verdict without a code word decides nothing: the line is refused
    // rather than reported with a made-up code.
    if (buffer == nullptr || start < 0) return 0;
    int n = 0;
    const uint8_t* const word = SecondWord(buffer + start, length - 2, &n);
    if (word == nullptr) return 0;
    // The code word as a text of its own: on the stack when short (a verdict
    // is "200" or "200:Welcome"), so that an accepted login costs the
    // receive thread no heap; a longer one in an owned copy.
    char onStack[64];
    OwnedText copy;
    const char* codeWord = onStack;
    if (n < static_cast<int>(sizeof onStack)) {
        std::memcpy(onStack, word, static_cast<size_t>(n));
        onStack[n] = 0;
    } else if ((codeWord = copy.AssignBytes(reinterpret_cast<const char*>(word), n)) == nullptr) {
        return 0;
    }

    const int code = ReadVerdictCode(codeWord);
    const char* text = n > kCodeTextOffset ? codeWord + kCodeTextOffset : nullptr;
    if (code == kAccepted) {
        authorized = 1;
        ReportStatus(events, kAccepted, nullptr, text);
    } else {
        ReportStatus(events, -code, nullptr, text);
    }
    return 1;
}

}  // namespace nuvix
