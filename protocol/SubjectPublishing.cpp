// Subject messages: always block lines, sent through SendLine (logged,
// scrambled), paced by blockDelay. SendLine scrambles what it sends in
// place, so each block goes out from a copy and the header in the line
// buffer serves the next block unchanged.
#include <cstring>

#include "api/Nuvix15SE.h"
#include "protocol/BlockWriting.h"
#include "protocol/HeldMessageId.h"
#include "protocol/LineSink.h"
#include "protocol/Publishing.h"
#include "protocol/PayloadEncodings.h"
#include "protocol/SubjectName.h"
#include "protocol/WireLayout.h"

namespace nuvix {

int PublishSubjectMessage(LineSink& out, const PublishSettings& settings, const char* subjectName,
                          const uint8_t* data, int length) {
    if (subjectName == nullptr) return NUVIX_INVALID_SUBJECT;
    const size_t givenLength = std::strlen(subjectName);
    if (givenLength < 1 || givenLength > static_cast<size_t>(kMaxSubjectNameLength)) return NUVIX_INVALID_SUBJECT;
    if (SubjectNameHoldsLineBreak(subjectName)) return NUVIX_INVALID_SUBJECT;
    // Over the receivers' cap on a declared total the message would only be
    // reported broken at the other end. An empty message is refused like an
    // empty channel message: no receiver delivers a message of no bytes.
    if (data == nullptr || length <= 0 || length > wire::kMaxMessageTotal) return NUVIX_INVALID_DATA;

    LineBuffer line;
    LineBuffer copy;

    // "%", two bytes 0x20, the flag byte, four bytes 0x20, then the number 0
    // in the number encoding (four bytes 0x20; its flag value 15 is the low
    // half of byte 3, 0xF the high half).
    std::memset(line.data(), 0x20, wire::kSubjectNameLengthOffset);
    line[0] = wire::kSubjectMark;
    const int flag = EncodeNumber(line.data(), wire::kSubjectNumberOffset, 0);
    line[wire::kSubjectNumberFlagsOffset] = static_cast<uint8_t>(0xF0 | flag);

    const bool prefixed = SubjectNeedsPrefix(subjectName);
    const int sentLength = static_cast<int>(givenLength) + (prefixed ? 2 : 0);
    line[wire::kSubjectNameLengthOffset] = static_cast<uint8_t>(wire::kLengthBias + sentLength);
    int headerEnd = wire::kSubjectNameOffset;
    if (prefixed) {
        line[static_cast<size_t>(headerEnd++)] = '%';
        line[static_cast<size_t>(headerEnd++)] = 'T';
    }
    std::memcpy(line.data() + headerEnd, subjectName, givenLength);
    headerEnd += static_cast<int>(givenLength);

    const int nameEnd = headerEnd;
    // Held until the last block has gone out (or failed): no other message
    // of this process may carry the id meanwhile.
    const HeldMessageId messageId(out);
    const int id = messageId.Value();
    line[static_cast<size_t>(nameEnd + wire::kSubjectIdAfterName)] = static_cast<uint8_t>(id & 0xFF);
    line[static_cast<size_t>(nameEnd + wire::kSubjectIdAfterName + 1)] = static_cast<uint8_t>((id >> 8) & 0xFF);
    headerEnd = WriteTotalField(line.data(), nameEnd + wire::kSubjectBodyAfterName, length);

    // The header leaves thousands of bytes of window, so every block with
    // payload left consumes some.
    const BlockFrame frame{headerEnd, nameEnd + wire::kSubjectBodyAfterName,
                           nameEnd + wire::kSubjectSequenceAfterName};
    return SendBlocks(line.data(), frame, data, length, settings.subjectBlockSize, settings.blockDelay, out,
                      [&out, &copy](const uint8_t* bytes, int lineLength) {
                          std::memcpy(copy.data(), bytes, static_cast<size_t>(lineLength));
                          return out.SendLine(copy.data(), 0, lineLength) != 0;
                      });
}

}  // namespace nuvix
