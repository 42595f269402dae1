/*
 * Answers a request line by copying a checked slice of it between a fixed reply word and a line
 * end. The builder proves that every byte it will read lies in the request's content and that the
 * result fits the output before it writes anything; the ReceiveCore method lends it a stack buffer
 * and sends only a non-zero result.
 */
#include "protocol/AcknowledgementReply.h"

#include <cstring>

#include "protocol/LineSink.h"
#include "protocol/ReceiveCore.h"
#include "protocol/WireLayout.h"

namespace nuvix {

int BuildAcknowledgementReply(const uint8_t* line, int length, uint8_t* out, int capacity) {
    if (line == nullptr || out == nullptr) return 0;
    const int contentEnd = length - wire::kLineEndLength;
    if (contentEnd <= wire::kAcknowledgeRequestOffset) return 0;
    if ((line[wire::kAcknowledgeRequestOffset] & wire::kAcknowledgeReplyFlag) == 0) return 0;
    // From here on both length bytes are known to be inside the content.
    if (contentEnd < wire::kAcknowledgeVariableOffset) return 0;
    const int first = line[wire::kAcknowledgeFirstLengthOffset] - wire::kLengthBias;
    const int second = line[wire::kAcknowledgeSecondLengthOffset] - wire::kLengthBias;
    if (first < 0 || second < 0) return 0;
    const int n = first + second;
    if (wire::kAcknowledgeVariableOffset + n > contentEnd) return 0;

    // With length bytes 34 and 35, n is 2 + 3 = 5, so 7 + 5 = 12 bytes are echoed and the reply is
    // 4 + 12 + 2 = 18 bytes long.
    const int echoed = wire::kAcknowledgeFixedEcho + n;
    const int replyLength = wire::kAcknowledgeReplyWordLength + echoed + wire::kLineEndLength;
    if (replyLength > capacity) return 0;
    std::memcpy(out, wire::kAcknowledgeReplyWord, wire::kAcknowledgeReplyWordLength);
    std::memcpy(out + wire::kAcknowledgeReplyWordLength, line + wire::kAcknowledgeEchoOffset,
                static_cast<size_t>(echoed));
    out[replyLength - 2] = '\r';
    out[replyLength - 1] = '\n';
    return replyLength;
}

void ReceiveCore::AnswerAcknowledgementRequest(const uint8_t* line, int length) {
    uint8_t reply[wire::kAcknowledgeReplyCapacity];
    const int replyLength = BuildAcknowledgementReply(line, length, reply, static_cast<int>(sizeof reply));
    if (replyLength > 0) host_.replies.SendLine(reply, 0, replyLength);
}

}  // namespace nuvix
