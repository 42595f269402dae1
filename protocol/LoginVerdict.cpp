#include <cstdlib>
#include <cstring>

#include "api/Nuvix15SE.h"
#include "connection/NuvixConnection.h"
#include "protocol/ControlLines.h"
#include "protocol/LoginLines.h"
#include "protocol/SplitLineWords.h"

namespace nuvix {

namespace {

constexpr int kAccepted = NUVIX_LOGIN_ACCEPTED;
static_assert(kAccepted == kLoginAccepted, "the verdict code is reported as it is");
constexpr int kCodeTextOffset = 4;   // the code word's own text starts at its fifth character

}  // namespace

int HandleLoginVerdict(NuvixConnection& connection, const uint8_t* buffer, int start, int length) {
    OwnedText words[3];
    const int count = SplitLineWords(buffer, start, length - 2, words);
    const OwnedText& codeWord = words[1];
    // A verdict without a code word decides nothing: the line is refused
    // rather than reported with a made-up code.
    if (count < 2 || !codeWord.HasText()) return 0;

    const int code = ReadVerdictCode(codeWord.Text());
    const char* text = codeWord.Length() > kCodeTextOffset ? codeWord.Text() + kCodeTextOffset : nullptr;
    if (code == kAccepted) {
        connection.authorized = 1;
        connection.ReportStatus(kAccepted, nullptr, text);
    } else {
        connection.ReportStatus(-code, nullptr, text);
    }
    return 1;
}

}  // namespace nuvix
