#include <cstdlib>
#include <cstring>

#include "api/Nuvix15SE.h"
#include "connection/NuvixConnection.h"
#include "protocol/ControlLines.h"
#include "protocol/SplitLineWords.h"

namespace nuvix {

namespace {

constexpr int kAccepted = NUVIX_LOGIN_ACCEPTED;
constexpr int kCodeDigits = 3;       // the verdict code is the code-word's first three characters
constexpr int kCodeTextOffset = 4;   // its own text starts at the fifth character

// The decimal number formed by at most the first three characters of the
// code-word (0 when they hold none).
int ParseVerdictCode(const OwnedText& codeWord) {
    char digits[kCodeDigits + 1] = {};
    std::strncpy(digits, codeWord.Text(), kCodeDigits);
    return static_cast<int>(std::strtol(digits, nullptr, 10));
}

}  // namespace

int HandleLoginVerdict(NuvixConnection& connection, const uint8_t* buffer, int start, int length) {
    OwnedText words[3];
    const int count = SplitLineWords(buffer, start, length - 2, words);
    const OwnedText& codeWord = words[1];
    // A verdict without a code word decides nothing: the line is refused
    // rather than reported with a made-up code.
    if (count < 2 || !codeWord.HasText()) return 0;

    const int code = ParseVerdictCode(codeWord);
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
