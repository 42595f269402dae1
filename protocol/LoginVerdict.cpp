#include <cstdlib>
#include <cstring>

#include "api/Nuvix15SE.h"
#include "protocol/StatusReport.h"
#include "protocol/ControlLines.h"
#include "protocol/LoginLines.h"
#include "protocol/SplitLineWords.h"

namespace nuvix {

namespace {

constexpr int kAccepted = NUVIX_LOGIN_ACCEPTED;
static_assert(kAccepted == kLoginAccepted, "the verdict code is reported as it is");
constexpr int kCodeTextOffset = 4;   // the code word's own text starts at its fifth character

}  // namespace

int HandleLoginVerdict(EventSink* events, std::atomic<int32_t>& authorized, const uint8_t* buffer, int start,
                       int length) {
    OwnedText words[3];
    const int count = SplitLineWords(buffer, start, length - 2, words);
    const OwnedText& codeWord = words[1];
    // A verdict without a code word decides nothing: the line is refused
    // rather than reported with a made-up code.
    if (count < 2 || !codeWord.HasText()) return 0;

    const int code = ReadVerdictCode(codeWord.Text());
    const char* text = codeWord.Length() > kCodeTextOffset ? codeWord.Text() + kCodeTextOffset : nullptr;
    if (code == kAccepted) {
        authorized = 1;
        ReportStatus(events, kAccepted, nullptr, text);
    } else {
        ReportStatus(events, -code, nullptr, text);
    }
    return 1;
}

}  // namespace nuvix
