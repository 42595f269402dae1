// Subject messages, always in blocks (already unscrambled here): "%" flags,
// the header number, the name with its length byte, sequence, id, then in
// the first block total 0x01 payload, in the others payload.
#include "connection/Nuvix2TCP.h"
#include "protocol/BlockReassembly.h"

namespace nuvix {

namespace {

void DeliverSubject(Nuvix2TCP& connection, const PartialMessage& message) {
    connection.DeliverSubjectMessage(message.name.Text(), message.headerText.Text(), message.data,
                                     message.received, message.number1, message.number2);
}

// "Receiveing" is how applications have always seen this text.
const BlockKind kSubjectBlocks{
    ReadSubjectBlockHeader, ParseFirstSubjectBlock, ParseSubjectContinuation, DeliverSubject,
    NUVIX_SUBJECT_MESSAGE_ERROR, NUVIX_SUBJECT_MESSAGE_ERROR, "Receiveing subject message error",
};

}  // namespace

void Nuvix2TCP::HandleSubjectBlock(uint8_t* buffer, int start, int length) {
    if (buffer == nullptr || start < 0) return;
    HandleBlockLine(*this, kSubjectBlocks, buffer + start, length);
}

}  // namespace nuvix
