// The wire format in one place: line kinds, marks, offsets, limits and caps
// of every data line, for the readers (the receive path, the server) and the
// writers (the publishers) alike. Offsets count from the line's first byte; a
// line's length includes its CR LF, and its content ends two bytes before
// its length (the content end). Nothing past the content end is payload,
// and nothing past the length is ever read.
#pragma once

#include <cstdint>

namespace nuvix {
namespace wire {

// --- every line ---
constexpr int kLineEndLength = 2;  // CR LF
// The longest line, line feed included, that a receiver takes: the receive
// buffer of the library. The rest of a longer line, up to and including its
// line feed, is dropped; the server closes a client that sends one.
constexpr int kMaxLineLength = 16384;

// --- kinds, told apart by their first bytes ---
constexpr uint8_t kControlMark = 'x';        // byte 0 of a control line
constexpr uint8_t kSubjectMark = '%';        // byte 0 of a subject line
constexpr int kSubjectFlagsOffset = 1;       // flags byte of a subject line
constexpr uint8_t kAcknowledgeFlag = 0x10;   // set: acknowledgement request
constexpr int kBlockMarkOffset = 4;          // channel lines: block mark here
constexpr uint8_t kBlockMark = 0x01;         // marks a channel block line
constexpr int kBlockLineMinLength = 9;       // a block line is longer than 8

// --- block sequence bytes (channel and subject blocks alike) ---
// The first block carries 31, the next 32 and each further one more; after
// 255 the count starts again at 32.
constexpr uint8_t kFirstBlockSequence = 31;
constexpr uint8_t kFirstContinuationSequence = 32;
constexpr uint8_t kLastSequence = 255;        // followed by 32 again
constexpr uint8_t NextBlockSequence(uint8_t sequence) {
    return sequence == kLastSequence ? kFirstContinuationSequence : static_cast<uint8_t>(sequence + 1);
}
constexpr uint8_t kFieldSeparator = 0x01;     // after name and total size

// --- single-block channel line ---
constexpr int kChannelCodeLength = 4;         // bytes 0..3
constexpr int kChannelDataOffset = 4;         // data up to the content end
// Lines of this length or less carry no data byte.
constexpr int kChannelLineWithoutData = kChannelDataOffset + kLineEndLength;

// Payloads of at most this many bytes without a message name travel in one
// single-block line: channel code, payload unchanged, CR LF.
constexpr int kShortFormLimit = 1012;

// --- channel block line ---
constexpr int kChannelSequenceOffset = 5;
// Two id bytes. A publisher writes its id's low byte first; a receiver reads
// the pair as a key (first byte high), so only their equality from block to
// block matters. The same holds for the id of a subject block.
constexpr int kChannelIdOffset = 6;
constexpr int kChannelBodyOffset = 8;         // first block: name; else payload
// The id must lie inside the content: content end at least 8.
constexpr int kChannelHeaderMinLength = kChannelBodyOffset + kLineEndLength;

// The name a block-form channel message carries when the publisher gave
// none (or an empty one).
constexpr char kDefaultMessageName[] = "JNuvix";

// --- subject block line (after unscrambling); L = byte 12 - 32 ---
// A publisher writes "%", 0x20, 0x20, 0xFF (0xF and the number encoding's
// flag value 15), eight bytes 0x20 (bytes 8 to 11 are the number 0 in the
// number encoding), then L + 32, the L bytes of the name as sent, the
// sequence and the id.
constexpr int kSubjectNumberFlagsOffset = 3;  // low four bits: number flags
constexpr int kSubjectNumberOffset = 8;       // four bytes, lowest first
constexpr int kSubjectNameLengthOffset = 12;  // L + 32
constexpr int kSubjectNameOffset = 13;        // L bytes of name
// Relative to kSubjectNameOffset + L:
constexpr int kSubjectSequenceAfterName = 0;
constexpr int kSubjectIdAfterName = 1;        // two id bytes, as in a channel block
constexpr int kSubjectBodyAfterName = 3;      // first block: total size; else payload
constexpr int kSubjectPrefixLength = 2;       // "%T" or "%Q"

// --- acknowledgement request (after unscrambling) ---
constexpr int kAcknowledgeRequestOffset = 4;
constexpr uint8_t kAcknowledgeReplyFlag = 0x40;  // set: answer with "x$ja"
constexpr int kAcknowledgeEchoOffset = 14;       // echoed from here ...
constexpr int kAcknowledgeFirstLengthOffset = 19;
constexpr int kAcknowledgeSecondLengthOffset = 20;
constexpr int kAcknowledgeVariableOffset = 21;   // ... to 20 + n
constexpr int kAcknowledgeFixedEcho = kAcknowledgeVariableOffset - kAcknowledgeEchoOffset;  // 7

// --- the "x$ja" reply: word, n + 7 echoed bytes, CR LF ---
constexpr char kAcknowledgeReplyWord[] = "x$ja";
constexpr int kAcknowledgeReplyWordLength = 4;
// Both length bytes at most 255: n at most 2 * (255 - 32).
constexpr int kAcknowledgeReplyCapacity =
    kAcknowledgeReplyWordLength + kAcknowledgeFixedEcho + 2 * (255 - 32) + kLineEndLength;

// --- length bytes of subject names and acknowledgement requests ---
constexpr int kLengthBias = 32;

// --- the line a publisher builds ---
// A block line is assembled in one buffer: the header, then the escape
// encoder's window up to kLineBufferSize (the encoder never writes the
// window's last byte), then CR LF, the LF one byte past the window.
constexpr int kLineBufferSize = 8192;
constexpr int kLineBufferCapacity = kLineBufferSize + 1;
// Room for "%d" of a 32-bit length.
constexpr int kMaxDecimalLength = 11;

// --- limits on what a peer may declare ---
// Largest total size a first block may declare; a larger one breaks the
// message instead of reserving memory on a peer's word. The publishers refuse
// larger payloads for the same reason: no receiver would take them.
constexpr int32_t kMaxMessageTotal = 64 * 1024 * 1024;
// Largest sum of declared totals the pending messages of one connection may
// hold at once: without it a peer could open thousands of messages at the
// per-message limit, each kept until its reply time-out.
constexpr int64_t kMaxPendingBytes = int64_t{256} * 1024 * 1024;

}  // namespace wire
}  // namespace nuvix
