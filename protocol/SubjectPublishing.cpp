// Subject messages: always block lines, sent through SendLine (logged,
// scrambled), paced by blockDelay. SendLine scrambles what it sends in
// place, so each block goes out from a copy and the header in the line
// buffer serves the next block unchanged.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
#include "platform/Thread.h"
#include "protocol/PayloadEncodings.h"
#include "protocol/PublishLayout.h"
#include "protocol/SubjectName.h"

namespace nuvix {

int Nuvix2TCP::PublishSubjectMessage(const char* subjectName, const uint8_t* data, int length) {
    if (subjectName == nullptr) return NUVIX_INVALID_SUBJECT;
    const size_t givenLength = std::strlen(subjectName);
    if (givenLength < 1 || givenLength > static_cast<size_t>(kMaxSubjectNameLength)) return NUVIX_INVALID_SUBJECT;
    if (SubjectNameHoldsLineBreak(subjectName)) return NUVIX_INVALID_SUBJECT;
    if (data == nullptr || length < 0) return NUVIX_INVALID_DATA;

    std::vector<uint8_t> line(kLineBufferCapacity);
    std::vector<uint8_t> copy(kLineBufferCapacity);

    // "%", two bytes 0x20, the flag byte, four bytes 0x20, then the number 0
    // in the number encoding (four bytes 0x20; its flag value 15 is the low
    // half of byte 3, 0xF the high half).
    std::memset(line.data(), 0x20, kSubjectNameLengthOffset);
    line[0] = kSubjectLineStart;
    const int flag = EncodeNumber(line.data(), 8, 0);
    line[kSubjectFlagsOffset] = static_cast<uint8_t>(0xF0 | flag);

    const bool prefixed = SubjectNeedsPrefix(subjectName);
    const int sentLength = static_cast<int>(givenLength) + (prefixed ? 2 : 0);
    line[kSubjectNameLengthOffset] = static_cast<uint8_t>(kSubjectNameLengthBias + sentLength);
    int headerEnd = kSubjectNameOffset;
    if (prefixed) {
        line[static_cast<size_t>(headerEnd++)] = '%';
        line[static_cast<size_t>(headerEnd++)] = 'T';
    }
    std::memcpy(line.data() + headerEnd, subjectName, givenLength);
    headerEnd += static_cast<int>(givenLength);

    const int nameEnd = headerEnd;
    const int id = NextMessageId();
    uint8_t mark = kFirstBlockMark;
    line[static_cast<size_t>(nameEnd + kSubjectSequenceAfterName)] = mark;
    line[static_cast<size_t>(nameEnd + kSubjectIdAfterName)] = static_cast<uint8_t>(id & 0xFF);
    line[static_cast<size_t>(nameEnd + kSubjectIdAfterName + 1)] = static_cast<uint8_t>((id >> 8) & 0xFF);
    headerEnd = nameEnd + kSubjectContinuationAfterName;
    char digits[kMaxDecimalLength + 1];
    const int digitCount = std::snprintf(digits, sizeof digits, "%d", length);
    std::memcpy(line.data() + headerEnd, digits, static_cast<size_t>(digitCount));
    headerEnd += digitCount;
    line[static_cast<size_t>(headerEnd++)] = kFieldSeparator;

    int consumedTotal = 0;
    for (;;) {
        const int chunk = std::min(length - consumedTotal, subjectBlockSize);
        int end = headerEnd;
        const int consumed = EscapeEncode(line.data(), &end, kLineBufferSize - headerEnd, data, consumedTotal, chunk);
        line[static_cast<size_t>(end)] = '\r';
        line[static_cast<size_t>(end + 1)] = '\n';
        const int lineLength = end + 2;
        std::memcpy(copy.data(), line.data(), static_cast<size_t>(lineLength));
        if (SendLine(copy.data(), 0, lineLength) == 0) return NUVIX_SEND_FAILED;
        consumedTotal += consumed;
        // The header leaves thousands of bytes of window, so every block
        // with payload left consumes some; the check only guards the loop.
        if (consumedTotal >= length || consumed <= 0) break;
        SleepMilliseconds(blockDelay.load());
        mark = NextBlockMark(mark);
        line[static_cast<size_t>(nameEnd + kSubjectSequenceAfterName)] = mark;
        headerEnd = nameEnd + kSubjectContinuationAfterName;  // the length goes in the first block only
    }
    return consumedTotal;
}

}  // namespace nuvix
