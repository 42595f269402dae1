// Layout of the lines a publisher writes: offsets, marks and sizes of the
// channel message (short and block form) and of the subject message block.
#pragma once

#include <cstdint>

namespace nuvix {

// A block line is assembled in one buffer: the header, then the escape
// encoder's window up to kLineBufferSize (the encoder never writes the
// window's last byte), then CR LF, the LF one byte past the window.
constexpr int kLineBufferSize = 8192;
constexpr int kLineBufferCapacity = kLineBufferSize + 1;

// Payloads of at most this many bytes without a message name travel in one
// short-form line: channel code, payload unchanged, CR LF.
constexpr int kShortFormLimit = 1012;

// Byte 4 of a block-form channel line; a receiver tells block lines from
// short-form lines by it.
constexpr uint8_t kBlockLineMark = 0x01;
// Separates the name and the decimal total length in first blocks.
constexpr uint8_t kFieldSeparator = 0x01;

// Block marks: the first block carries 0x1F, the next 0x20 and each further
// one more; after 0xFF the count starts again at 0x20.
constexpr uint8_t kFirstBlockMark = 0x1F;
constexpr uint8_t kBlockMarkRestart = 0x20;
constexpr uint8_t NextBlockMark(uint8_t mark) {
    return mark == 0xFF ? kBlockMarkRestart : static_cast<uint8_t>(mark + 1);
}

// The name a block-form channel message carries when the publisher gave
// none (or an empty one).
constexpr char kDefaultMessageName[] = "JNuvix";

// Channel lines.
constexpr int kChannelCodeSize = 4;
constexpr int kChannelBlockMarkOffset = 4;  // kBlockLineMark
constexpr int kChannelSequenceOffset = 5;   // block mark
constexpr int kChannelIdOffset = 6;         // id low byte, then high byte
constexpr int kChannelContinuationHeader = 8;

// Subject lines: "%", 0x20, 0x20, 0xFF (0xF and the number encoding's flag
// value 15), eight bytes 0x20 (bytes 8 to 11 are the number 0 in the number
// encoding), then L + 32, the L bytes of the name as sent, the block mark
// and the id.
constexpr uint8_t kSubjectLineStart = '%';
constexpr uint8_t kSubjectFlagsByte = 0xFF;
constexpr int kSubjectFlagsOffset = 3;
constexpr int kSubjectNameLengthOffset = 12;
constexpr int kSubjectNameOffset = 13;
constexpr uint8_t kSubjectNameLengthBias = 0x20;
// Relative to the end of the name (13 + L).
constexpr int kSubjectSequenceAfterName = 0;
constexpr int kSubjectIdAfterName = 1;
constexpr int kSubjectContinuationAfterName = 3;

// Room for "%d" of a 32-bit length.
constexpr int kMaxDecimalLength = 11;

}  // namespace nuvix
