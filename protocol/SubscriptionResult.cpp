#include <climits>
#include <cstdlib>
#include <string>

#include "protocol/StatusReport.h"
#include "protocol/ControlLines.h"
#include "protocol/SplitLineWords.h"
#include "protocol/SubscriptionResultTexts.h"

namespace nuvix {

namespace {

constexpr int kCommandWordLength = 4;  // "xmg "
constexpr int kCodeTextOffset = 4;     // a code-word's own text starts at its fifth character
const char kSubjectPrefix[] = "%T";

// The decimal number at the start of the code-word, read as strtol reads it
// (optional sign, digits, stop at the first other character); 0 without a
// number. Values beyond the int range are pinned to its ends, which lie
// outside every reported range.
int ParseResultCode(const OwnedText& codeWord) {
    if (!codeWord.HasText()) return 0;
    const long value = std::strtol(codeWord.Text(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool InRange(int code, int low, int high) { return code >= low && code <= high; }

// Channel names travel without their "0x" (hexadecimal names) or behind a
// double quote (quoted names); this turns the wire form back into the name
// the application subscribed. A name that begins with x loses that x.
std::string ChannelDisplayName(bool hasName, const std::string& name) {
    if (hasName && !name.empty() && (name[0] == '"' || name[0] == 'x')) {
        return name.size() > 1 ? name.substr(1) : name;
    }
    return "0x" + name;
}

}  // namespace

int HandleSubscriptionResult(EventSink* events, const uint8_t* buffer, int start, int length) {
    OwnedText words[3];
    SplitLineWords(buffer, start + kCommandWordLength, length - 2 - kCommandWordLength, words);
    const OwnedText& codeWord = words[0];
    const OwnedText& nameWord = words[1];
    const OwnedText& extraWord = words[2];

    const int code = ParseResultCode(codeWord);
    const bool hasName = nameWord.HasText();
    std::string name = hasName ? nameWord.Text() : "";
    const char* text = codeWord.Length() > kCodeTextOffset ? codeWord.Text() + kCodeTextOffset : nullptr;

    // Subject names come back behind "%T"; a bare "%T" is kept as it is.
    if (code > 0 && name.size() > 2 && name.compare(0, 2, kSubjectPrefix) == 0) name.erase(0, 2);

    if (InRange(code, 600, 699)) {
        name = ChannelDisplayName(hasName, name);
        if (const char* known = ChannelResultText(code)) text = known;
        ReportStatus(events, code, name.c_str(), text);
    } else if (InRange(code, 700, 799)) {
        if (extraWord.HasText() && extraWord.Length() > 0) {
            name += ' ';
            name += extraWord.Text();
        }
        if (const char* known = SubjectResultText(code)) text = known;
        ReportStatus(events, code, name.c_str(), text);
    } else if (InRange(code, 400, 599) || InRange(code, 800, 999)) {
        ReportStatus(events, -code, hasName ? name.c_str() : nullptr, text);
    } else {
        return 0;
    }
    return 1;
}

}  // namespace nuvix
