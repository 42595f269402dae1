#include <cstring>

#include "api/Nuvix15SE.h"
#include "protocol/ControlLines.h"
#include "protocol/KeepAliveLines.h"
#include "protocol/LineSink.h"
#include "protocol/ReceiveCore.h"
#include "protocol/StatusReport.h"
#include "protocol/SplitLineWords.h"
#include "support/OwnedText.h"
#include "support/TrafficLog.h"

namespace nuvix {

namespace {

constexpr int kCommandWordLength = 4;
// The log copy of a control line holds at most this many content bytes; a
// longer line is logged cut, so a peer cannot make one record unbounded.
constexpr int kLogCopyCapacity = 512;
constexpr int kForwardNotice = NUVIX_SERVER_NOTICE;

bool EndsInCrLf(const uint8_t* line, int length) { return length >= 2 && line[length - 2] == '\r'; }

void LogControlLine(const uint8_t* line, int contentLength) {
    char copy[kLogCopyCapacity];
    const int n = contentLength < kLogCopyCapacity - 1 ? contentLength : kLogCopyCapacity - 1;
    std::memcpy(copy, line, static_cast<size_t>(n));
    copy[n] = '\0';
    LogIncoming(copy);
}

// True when the line's first four content bytes are exactly `word` (a zero
// byte among them, or a shorter content, matches nothing).
bool HasCommandWord(const uint8_t* line, int contentLength, const char* word) {
    return contentLength >= kCommandWordLength && std::memcmp(line, word, kCommandWordLength) == 0;
}

bool HasFullCommandWord(const uint8_t* line, int contentLength) {
    if (contentLength < kCommandWordLength) return false;
    return std::memchr(line, 0, kCommandWordLength) == nullptr;
}

}  // namespace

// Takes a control line from the server, plain or already unscrambled.
// Returns 0 when the line was not taken: the line handler then unscrambles
// it and offers it once more, which is how a scrambled control line (whose
// carriage return the scramble has usually changed) gets through.
int ReceiveCore::DispatchControlLine(uint8_t* buffer, int start, int length) {
    if (buffer == nullptr || start < 0) return 0;
    const uint8_t* line = buffer + start;
    if (!EndsInCrLf(line, length)) return 0;
    const int contentLength = length - 2;
    LogControlLine(line, contentLength);
    if (!HasFullCommandWord(line, contentLength)) return 0;

    if (HasCommandWord(line, contentLength, "xpin")) {
        // The answer goes out plain and unlogged.
        return host_.replies.SendRaw(kPongLine.Bytes(), 0, kPongLine.length);
    }
    if (HasCommandWord(line, contentLength, "xpon") || HasCommandWord(line, contentLength, "xack")) return 1;
    if (HasCommandWord(line, contentLength, "xmg ")) return HandleSubscriptionResult(host_.events, buffer, start, length);
    if (HasCommandWord(line, contentLength, "xauc")) return HandleLoginVerdict(host_.events, host_.authorized, buffer, start, length);
    if (HasCommandWord(line, contentLength, "xfor")) {
        OwnedText words[3];
        SplitLineWords(buffer, start, contentLength, words);
        ReportStatus(host_.events, kForwardNotice, nullptr, words[1].Text());
        return 1;
    }
    return 0;
}

}  // namespace nuvix
