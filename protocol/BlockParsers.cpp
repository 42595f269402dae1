/*
 * Turns the lines of a message sent in blocks into a PartialMessage, for two line forms: channel
 * blocks and subject blocks. A header reader runs first, and its BlockHeader tells the parsers
 * where the body starts; they rely on its length checks and don't repeat them. A first-block
 * parser sets the name, the buffer and the expected sequence, which the continuation parser of the
 * same form then checks each later line against. Payload from either form is stored through
 * AcceptPayload, which also decides whether the message is complete.
 */
#include "protocol/BlockParsers.h"

#include <cstring>

#include "protocol/PayloadEncodings.h"
#include "protocol/SubjectName.h"
#include "protocol/WireLayout.h"

namespace nuvix {

namespace {

// Can be negative for a very short line; the signed comparisons in the callers then reject it or
// find no bytes.
int ContentEnd(int length) { return length - wire::kLineEndLength; }

// Index of the first separator in line[from, end), or -1.
int FindSeparator(const uint8_t* line, int from, int end) {
    for (int i = from; i < end; ++i) {
        if (line[i] == wire::kFieldSeparator) return i;
    }
    return -1;
}

// The range from tab to carriage return also takes in line feed, vertical tab and form feed: the C
// locale's white space, whatever locale is set.
bool IsCSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

uint16_t ReadId(const uint8_t* line, int offset) {
    // High byte first: bytes 1 and 2 give 258.
    return static_cast<uint16_t>((line[offset] << 8) | line[offset + 1]);
}

// Reads the total declared from `from` up to the next separator; the
// payload then starts after that separator. False when there is none.
bool ReadTotalField(const uint8_t* line, int from, int contentEnd, int32_t* total, int* payloadStart) {
    const int separator = FindSeparator(line, from, contentEnd);
    // A total that runs to the end of the content without a separator is refused, since it may
    // have been cut short.
    if (separator < 0) return false;
    *total = ParseDeclaredTotal(line + from, separator - from);
    *payloadStart = separator + 1;
    return true;
}

// Stores the payload line[from, content end) and moves the message on.
BlockResult AcceptPayload(PartialMessage& message, const uint8_t* line, int from, int contentEnd, uint64_t now) {
    // A body offset at or past the content end counts as an empty payload, never as a negative
    // length.
    const int count = contentEnd > from ? contentEnd - from : 0;
    if (!message.StoreDecoded(line, from, count)) return BlockResult::Error;
    // Reached only after a successful store, so a rejected block doesn't refresh the message's
    // time.
    message.lastUpdate = now;
    return message.Complete() ? BlockResult::Complete : BlockResult::Incomplete;
}

}  // namespace

bool ReadChannelBlockHeader(const uint8_t* line, int length, BlockHeader* out) {
    if (line == nullptr || length < wire::kChannelHeaderMinLength) return false;
    out->sequence = line[wire::kChannelSequenceOffset];
    out->id = ReadId(line, wire::kChannelIdOffset);
    out->nameLength = 0;
    out->bodyOffset = wire::kChannelBodyOffset;
    return true;
}

bool ReadSubjectBlockHeader(const uint8_t* line, int length, BlockHeader* out) {
    if (line == nullptr) return false;
    const int contentEnd = ContentEnd(length);
    if (contentEnd <= wire::kSubjectNameLengthOffset) return false;
    const int nameLength = line[wire::kSubjectNameLengthOffset] - wire::kLengthBias;
    // A byte below the bias would give a negative length and put the sequence and id offsets too
    // far forward in the line, over the fixed fields.
    if (nameLength < 0) return false;
    const int afterName = wire::kSubjectNameOffset + nameLength;
    const int bodyOffset = afterName + wire::kSubjectBodyAfterName;
    if (bodyOffset > contentEnd) return false;  // the id must lie in the content
    out->sequence = line[afterName + wire::kSubjectSequenceAfterName];
    out->id = ReadId(line, afterName + wire::kSubjectIdAfterName);
    out->nameLength = nameLength;
    out->bodyOffset = bodyOffset;
    return true;
}

// Reads as atoi does: leading white space, one optional sign, then digits up to the first other
// byte. " +12ab" gives 12, and a field without digits gives 0, so the callers must judge whether 0
// is acceptable.
int32_t ParseDeclaredTotal(const uint8_t* bytes, int n) {
    constexpr int64_t kLimit = int64_t{1} << 31;  // |INT32_MIN|
    int i = 0;
    while (i < n && IsCSpace(bytes[i])) ++i;
    bool negative = false;
    if (i < n && (bytes[i] == '+' || bytes[i] == '-')) {
        negative = bytes[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < n && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        value = value * 10 + (bytes[i] - '0');
        // Capping at 2^31 on each digit keeps the next multiplication by 10 far inside 64 bits,
        // however many digits follow. The cap is one above INT32_MAX so that -2147483648 still
        // comes out exact, while +2147483648 is clamped to 2147483647.
        if (value > kLimit) value = kLimit;  // saturates; clamped below
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The name ends at the first zero byte, or after n bytes if there is none, and then loses its
// prefix. The result points into the caller's bytes and isn't zero-terminated, so it must be used
// with its length and only while the line lives.
void SubjectNameView(const uint8_t* bytes, int n, const uint8_t** nameOut, int* lengthOut) {
    const void* zero = n > 0 ? std::memchr(bytes, 0, static_cast<size_t>(n)) : nullptr;
    int length = zero != nullptr ? static_cast<int>(static_cast<const uint8_t*>(zero) - bytes) : (n > 0 ? n : 0);
    const uint8_t* name = bytes;
    const int prefix = SubjectPrefixLength(reinterpret_cast<const char*>(name), static_cast<size_t>(length));
    name += prefix;
    length -= prefix;
    *nameOut = name;
    *lengthOut = length;
}

BlockResult ParseFirstChannelBlock(PartialMessage& message, const uint8_t* line, int length,
                                   const BlockHeader& header, uint64_t now) {
    const int contentEnd = ContentEnd(length);
    std::memset(message.channelCode, 0, sizeof message.channelCode);
    // Stops at a zero byte; the rest of the code stays zero from the memset.
    for (int i = 0; i < wire::kChannelCodeLength && line[i] != 0; ++i) {
        message.channelCode[i] = static_cast<char>(line[i]);
    }
    // Until the name is read, reports name the message by its channel code.
    message.name.Borrow(message.channelCode);

    // The body holds the name, a separator, the declared total, a separator and then the first
    // payload bytes.
    const int nameEnd = FindSeparator(line, header.bodyOffset, contentEnd);
    if (nameEnd < 0) return BlockResult::Error;
    if (message.name.AssignBytes(reinterpret_cast<const char*>(line + header.bodyOffset),
                                 nameEnd - header.bodyOffset) == nullptr) {
        // Goes back to the channel code, so that a failed message still has a name to be reported
        // by.
        message.name.Borrow(message.channelCode);
        return BlockResult::Error;
    }
    int32_t total = 0;
    int payloadStart = 0;
    if (!ReadTotalField(line, nameEnd + 1, contentEnd, &total, &payloadStart)) return BlockResult::Error;
    // Zero is refused here, unlike in a first subject block, where it makes a complete, empty
    // message.
    if (total <= 0 || total > wire::kMaxMessageTotal) return BlockResult::Error;
    if (!message.MakeData(total)) return BlockResult::Error;
    message.received = 0;
    message.expectedSequence = wire::kFirstContinuationSequence;
    return AcceptPayload(message, line, payloadStart, contentEnd, now);
}

BlockResult ParseChannelContinuation(PartialMessage& message, const uint8_t* line, int length,
                                     const BlockHeader& header, uint64_t now) {
    if (std::memcmp(line, message.channelCode, wire::kChannelCodeLength) != 0) return BlockResult::Error;
    // Channel blocks come strictly in order: even a repeat breaks the message.
    if (header.sequence != message.expectedSequence) return BlockResult::Error;
    const BlockResult result = AcceptPayload(message, line, header.bodyOffset, ContentEnd(length), now);
    // The sequence moves on only once the payload is stored; a block that failed leaves the
    // expectation as it was.
    if (result != BlockResult::Error) message.AdvanceSequence();
    return result;
}

// The name, number2 and the content end are filled in even when the result is false; only the
// total and payload start depend on finding the separator.
bool ReadFirstSubjectFields(const uint8_t* line, int length, const BlockHeader& header, FirstSubjectFields* out) {
    out->contentEnd = ContentEnd(length);
    SubjectNameView(line + wire::kSubjectNameOffset, header.nameLength, &out->name, &out->nameLength);
    out->number2 = static_cast<int32_t>(
        DecodeNumber(line, wire::kSubjectNumberOffset, line[wire::kSubjectNumberFlagsOffset]));
    out->total = 0;
    out->payloadStart = 0;
    return ReadTotalField(line, header.bodyOffset, out->contentEnd, &out->total, &out->payloadStart);
}

BlockResult ParseFirstSubjectBlock(PartialMessage& message, const uint8_t* line, int length,
                                   const BlockHeader& header, uint64_t now) {
    FirstSubjectFields fields;
    // The result is kept and tested only after the name and number2 are set, so that a message
    // without a readable total still carries its identity when Error is returned.
    const bool haveTotal = ReadFirstSubjectFields(line, length, header, &fields);
    std::memset(message.channelCode, 0, sizeof message.channelCode);
    if (message.name.AssignBytes(reinterpret_cast<const char*>(fields.name), fields.nameLength) == nullptr) {
        return BlockResult::Error;
    }
    message.number2 = fields.number2;
    if (!haveTotal) return BlockResult::Error;
    const int32_t total = fields.total;
    if (total < 0 || total > wire::kMaxMessageTotal) return BlockResult::Error;
    message.received = 0;
    message.expectedSequence = wire::kFirstContinuationSequence;
    if (total == 0) {
        // Nothing to hold: complete at once, and too short to be delivered.
        message.MakeData(0);
        message.lastUpdate = now;
        return BlockResult::Complete;
    }
    if (!message.MakeData(total)) return BlockResult::Error;
    return AcceptPayload(message, line, fields.payloadStart, fields.contentEnd, now);
}

BlockResult ParseSubjectContinuation(PartialMessage& message, const uint8_t* line, int length,
                                     const BlockHeader& header, uint64_t now) {
    // The held name was stored without its prefix, so the line's name must go through the same
    // view before the two are compared. Checking the lengths first keeps a name that is merely the
    // start of the other from matching, and keeps memcmp inside both.
    const uint8_t* name = nullptr;
    int nameLength = 0;
    SubjectNameView(line + wire::kSubjectNameOffset, header.nameLength, &name, &nameLength);
    const char* held = message.name.Text();
    if (held == nullptr || std::strlen(held) != static_cast<size_t>(nameLength) ||
        std::memcmp(held, name, static_cast<size_t>(nameLength)) != 0) {
        return BlockResult::Error;
    }
    if (header.sequence == message.expectedSequence) {
        const BlockResult result = AcceptPayload(message, line, header.bodyOffset, ContentEnd(length), now);
        if (result != BlockResult::Error) message.AdvanceSequence();
        return result;
    }
    // The block just accepted, sent again: harmless, ignored.
    if (header.sequence == message.PreviousSequence()) return BlockResult::Incomplete;
    // Neither the next block nor a repeat of the last: a block is missing or out of order, and the
    // message can't be continued.
    return BlockResult::Error;
}

}  // namespace nuvix
