// Parsers of channel and subject block lines: the header that every block
// carries (sequence byte and message id), the first block that opens a
// message, and the continuation blocks that add to it. Each reads only
// inside the line: nothing at or past the content end is taken as payload.
#pragma once

#include <cstdint>

#include "protocol/PartialMessage.h"

namespace nuvix {

enum class BlockResult {
    Complete,    // all declared bytes are in
    Incomplete,  // more blocks are needed (also: a tolerated repeat)
    Error,       // the message is broken
};

// What every block line carries before its body.
struct BlockHeader {
    uint8_t sequence = 0;
    uint16_t id = 0;
    int nameLength = 0;  // subject blocks: L; channel blocks: 0
    int bodyOffset = 0;  // first block: its fields; continuation: payload
};

// False when the line is too short to hold its header up to the id inside
// its content, or (subject) its name length byte is below 32: such a line
// cannot be tied to a message and is dropped.
bool ReadChannelBlockHeader(const uint8_t* line, int length, BlockHeader* out);
bool ReadSubjectBlockHeader(const uint8_t* line, int length, BlockHeader* out);

// A decimal number in bytes[0, n) read the way strtol reads base 10 (white
// space, a sign, digits up to the first other byte; none gives 0), clamped
// to the signed 32-bit range.
int32_t ParseDeclaredTotal(const uint8_t* bytes, int n);

// The subject name held in bytes[0, n): cut at a zero byte if one occurs,
// then a "%T" or "%Q" prefix dropped when the name is longer than two.
void SubjectNameView(const uint8_t* bytes, int n, const uint8_t** nameOut, int* lengthOut);

// What a first subject block holds before its payload, read only inside
// the line: the name (as SubjectNameView gives it), the second header
// number, and the declared total with the payload's start. False when no
// separator ends the total (the other fields are read even then).
struct FirstSubjectFields {
    const uint8_t* name = nullptr;
    int nameLength = 0;
    int32_t number2 = 0;
    int32_t total = 0;
    int payloadStart = 0;
    int contentEnd = 0;
};
bool ReadFirstSubjectFields(const uint8_t* line, int length, const BlockHeader& header, FirstSubjectFields* out);

BlockResult ParseFirstChannelBlock(PartialMessage& message, const uint8_t* line, int length,
                                   const BlockHeader& header, uint64_t now);
BlockResult ParseChannelContinuation(PartialMessage& message, const uint8_t* line, int length,
                                     const BlockHeader& header, uint64_t now);
BlockResult ParseFirstSubjectBlock(PartialMessage& message, const uint8_t* line, int length,
                                   const BlockHeader& header, uint64_t now);
BlockResult ParseSubjectContinuation(PartialMessage& message, const uint8_t* line, int length,
                                     const BlockHeader& header, uint64_t now);

}  // namespace nuvix
