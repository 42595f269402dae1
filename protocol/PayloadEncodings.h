// The three printable payload encodings that keep LF, CR and NUL out of a
// line. Plain functions over caller buffers at explicit positions: no state
// between calls, no allocation, a single pass.
#pragma once

#include <cstdint>

namespace nuvix {

// Four bytes at out + position, each with bit 0x20 forced on; returns the
// 4-bit flag value that records the overwritten bits (inverted).
int EncodeNumber(uint8_t* out, int position, uint32_t value);
// Inverse of EncodeNumber; only the low four bits of flagByte count.
uint32_t DecodeNumber(const uint8_t* in, int position, uint8_t flagByte);

// Escape-encodes up to count bytes from in + inStart into the window that
// starts at *windowPosition and is windowLength bytes long; never writes the
// window's last byte. Advances *windowPosition past the output and returns
// the number of input bytes consumed.
int EscapeEncode(uint8_t* out, int* windowPosition, int windowLength, const uint8_t* in, int inStart,
                 int count);
// Decodes count bytes from in + inStart into out + outPosition; returns the
// number of bytes written (at most count).
int EscapeDecode(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count);

// Packs count bytes into count + ceil(count / 7) bytes of 0x20..0x5F and
// 0xA0..0xDF at out + outPosition, then a NUL; returns the NUL's position.
int PackSevenBit(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count);
// Unpacks count bytes; returns the number of bytes written.
int UnpackSevenBit(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count);

}  // namespace nuvix
