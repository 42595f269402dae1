// The frame shared by channel and subject block handling: a first block
// opens a message (pending in the connection's store unless it is already
// complete or broken), continuation blocks find it by message id, and a
// complete message is delivered once. The two kinds differ only in what a
// BlockKind names.
#pragma once

#include <cstdint>

#include "api/Nuvix15SE.h"
#include "protocol/BlockParsers.h"

namespace nuvix {

class Nuvix2TCP;

struct BlockKind {
    bool (*readHeader)(const uint8_t* line, int length, BlockHeader* out);
    BlockResult (*parseFirst)(PartialMessage&, const uint8_t*, int, const BlockHeader&, uint64_t);
    BlockResult (*parseContinuation)(PartialMessage&, const uint8_t*, int, const BlockHeader&, uint64_t);
    void (*deliver)(Nuvix2TCP& connection, const PartialMessage& message);
    int replacedCode;
    int brokenCode;
    const char* brokenText;
};

// Report texts of block handling, byte for byte as applications see them.
extern const char kReplacedMessageText[];
extern const char kUnknownBlockText[];
constexpr int kUnknownBlockCode = NUVIX_UNKNOWN_BLOCK;

void HandleBlockLine(Nuvix2TCP& connection, const BlockKind& kind, const uint8_t* line, int length);

}  // namespace nuvix
