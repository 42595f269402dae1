// Channel messages sent in blocks: "ABCD" 0x01 sequence id-high id-low, then
// in the first block name 0x01 total 0x01 payload, in the others payload.
#include "connection/Nuvix2TCP.h"
#include "protocol/BlockReassembly.h"

namespace nuvix {

namespace {

void DeliverChannel(Nuvix2TCP& connection, const PartialMessage& message) {
    connection.DeliverChannelMessage(message.channelCode, message.name.Text(), message.data, message.received);
}

const BlockKind kChannelBlocks{
    ReadChannelBlockHeader, ParseFirstChannelBlock, ParseChannelContinuation, DeliverChannel,
    NUVIX_CHANNEL_MESSAGE_ERROR, NUVIX_CHANNEL_MESSAGE_ERROR, "Receiving channel large size message error",
};

}  // namespace

void Nuvix2TCP::HandleChannelBlock(uint8_t* buffer, int start, int length) {
    if (buffer == nullptr || start < 0) return;
    HandleBlockLine(*this, kChannelBlocks, buffer + start, length);
}

}  // namespace nuvix
