// Routes every received line by its first bytes. Control lines may come
// plain or scrambled, subject lines and acknowledgement requests always come
// scrambled, channel lines always plain. The scramble leaves bytes 0 to 2 as
// sent, so bytes 0 and 1 can be tested before unscrambling.
#include "protocol/AcknowledgementReply.h"
#include "protocol/LineScramble.h"
#include "protocol/ReceiveCore.h"
#include "protocol/WireLayout.h"

namespace nuvix {

void ReceiveCore::HandleLine(uint8_t* buffer, int start, int length) {
    if (buffer == nullptr || start < 0 || length <= 0) return;
    uint8_t* line = buffer + start;

    if (line[0] == wire::kControlMark) {
        // Offered plain first; only a refused line is unscrambled, once.
        if (DispatchControlLine(buffer, start, length) != 0) return;
        UnscrambleLine(buffer, start, length, host_.scrambleSeed.load());
        DispatchControlLine(buffer, start, length);
        return;
    }

    if (line[0] == wire::kSubjectMark) {
        if (!UnscrambledAhead(buffer, start)) UnscrambleLine(buffer, start, length, host_.scrambleSeed.load());
        if (length <= wire::kSubjectFlagsOffset) return;
        if ((line[wire::kSubjectFlagsOffset] & wire::kAcknowledgeFlag) != 0) {
            AnswerAcknowledgementRequest(line, length);
        } else {
            reassembler_.SubjectBlock(line, length);
        }
        return;
    }

    if (length >= wire::kBlockLineMinLength && line[wire::kBlockMarkOffset] == wire::kBlockMark) {
        reassembler_.ChannelBlock(line, length);
        return;
    }

    // A whole message in one line: code, data as sent, CR LF.
    if (length <= wire::kChannelLineWithoutData) return;
    delivery_.ChannelLine(line, length - wire::kChannelLineWithoutData);
}

}  // namespace nuvix
