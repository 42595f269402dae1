// Channel messages: one short-form line (code, payload unchanged, CR LF) for
// a small payload without a name, otherwise block lines with an escape-
// encoded payload, paced by blockDelay. Lines are written unchanged (not
// logged, not scrambled).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "api/Nuvix15SE.h"
#include "protocol/BlockWriting.h"
#include "protocol/ChannelCode.h"
#include "protocol/HeldMessageId.h"
#include "protocol/LineSink.h"
#include "protocol/Publishing.h"
#include "protocol/WireLayout.h"

namespace nuvix {

namespace {

// Header of a first block: code, 01, mark, id (2), name, 01, digits, 01.
int FirstBlockHeaderLength(size_t nameLength, int digits) {
    return wire::kChannelBodyOffset + static_cast<int>(nameLength) + 1 + digits + 1;
}

int DecimalDigits(int value) {
    char digits[wire::kMaxDecimalLength + 1];
    return std::snprintf(digits, sizeof digits, "%d", value);
}

// The name travels between the id and a 0x01 separator, up to the end of
// the line: CR, LF or 0x01 inside it would cut the line or the field. It
// must also leave room in the first line for at least one encoded byte.
bool MessageNameValid(const char* name, int length) {
    if (std::strpbrk(name, "\r\n\x01") != nullptr) return false;
    const size_t nameLength = std::strlen(name);
    if (nameLength > static_cast<size_t>(wire::kLineBufferSize)) return false;
    return FirstBlockHeaderLength(nameLength, DecimalDigits(length)) <= wire::kLineBufferSize - 3;
}

// A short-form payload travels unencoded: an LF or CR would cut or bend the
// line, a NUL is lost to readers of the line as text, and a first byte 0x01
// makes a receiver take the line for a block line. Such payloads go in
// block form instead, which carries every byte value.
// Eight bytes at a time: a word holds a byte of value b when the word XOR b
// in every byte holds a zero byte, which the borrow test below finds.
constexpr uint64_t kEveryByte = 0x0101010101010101u;
bool HoldsZeroByte(uint64_t word) { return ((word - kEveryByte) & ~word & (kEveryByte << 7)) != 0; }

bool FitsShortForm(const uint8_t* data, int length) {
    if (data[0] == wire::kBlockMark) return false;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if (HoldsZeroByte(word) || HoldsZeroByte(word ^ (kEveryByte * '\n')) ||
            HoldsZeroByte(word ^ (kEveryByte * '\r'))) {
            return false;
        }
    }
    for (; i < length; ++i) {
        if (data[i] == '\n' || data[i] == '\r' || data[i] == 0) return false;
    }
    return true;
}

}  // namespace

int PublishChannelMessage(LineSink& out, const PublishSettings& settings, const char* channelName,
                          const char* messageName, const uint8_t* data, int length) {
    if (!ChannelNameShapeValid(channelName)) return NUVIX_INVALID_CHANNEL;
    // A receiver breaks a message whose declared total passes its cap, so a
    // larger payload could never arrive: refuse it before anything is written.
    if (data == nullptr || length <= 0 || length > wire::kMaxMessageTotal) return NUVIX_INVALID_DATA;
    uint8_t code[wire::kChannelCodeLength];
    if (!BuildChannelCode(channelName, code)) return NUVIX_INVALID_CHANNEL;
    if (messageName != nullptr && !MessageNameValid(messageName, length)) return NUVIX_INVALID_CHANNEL;

    LineBuffer line;
    std::memcpy(line.data(), code, wire::kChannelCodeLength);

    if (messageName == nullptr && length <= wire::kShortFormLimit && FitsShortForm(data, length)) {
        std::memcpy(line.data() + wire::kChannelDataOffset, data, static_cast<size_t>(length));
        line[static_cast<size_t>(wire::kChannelDataOffset + length)] = '\r';
        line[static_cast<size_t>(wire::kChannelDataOffset + length + 1)] = '\n';
        if (out.SendRaw(line.data(), 0, wire::kChannelDataOffset + length + wire::kLineEndLength) == 0) {
            return NUVIX_SEND_FAILED;
        }
        return length;
    }

    const char* name = (messageName == nullptr || messageName[0] == '\0') ? wire::kDefaultMessageName : messageName;
    const size_t nameLength = std::strlen(name);
    // Held until the last block has gone out (or failed): no other message
    // of this process may carry the id meanwhile.
    const HeldMessageId messageId(out);
    const int id = messageId.Value();
    line[wire::kBlockMarkOffset] = wire::kBlockMark;
    line[wire::kChannelIdOffset] = static_cast<uint8_t>(id & 0xFF);
    line[wire::kChannelIdOffset + 1] = static_cast<uint8_t>((id >> 8) & 0xFF);
    std::memcpy(line.data() + wire::kChannelBodyOffset, name, nameLength);
    int headerEnd = wire::kChannelBodyOffset + static_cast<int>(nameLength);
    line[static_cast<size_t>(headerEnd++)] = wire::kFieldSeparator;
    headerEnd = WriteTotalField(line.data(), headerEnd, length);

    const BlockFrame frame{headerEnd, wire::kChannelBodyOffset, wire::kChannelSequenceOffset};
    return SendBlocks(line.data(), frame, data, length, std::max(1, settings.blockSize.load()), settings.blockDelay,
                      out, [&out](const uint8_t* bytes, int lineLength) { return out.SendRaw(bytes, 0, lineLength) != 0; });
}

}  // namespace nuvix
