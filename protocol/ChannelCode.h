// The four-byte channel code that opens every channel message line.
#pragma once

#include <cstdint>

namespace nuvix {

// The checks on a channel name that come before the payload's: present, 2
// to 10 characters, not beginning with "x" or "%" (a receiver takes such a
// line for a control or subject line), and no CR or LF (they would cut the
// line).
bool ChannelNameShapeValid(const char* name);

// Builds the code of a name that passed ChannelNameShapeValid. A name of
// at most 4 characters that does not begin with "0x"/"0X" gives its
// characters, zero-filled to four bytes. A hexadecimal name "0x" + 2 to 8
// hexadecimal digits (even count; see HexChannelName.h) gives one byte per
// pair, zero-filled to four bytes. False (code
// undefined) for any other name, and for a hexadecimal code whose bytes
// would cut the line (CR, LF), make it read as a control or subject line
// (first byte "x" or "%"), or hold a zero byte before a non-zero one (a
// receiver cuts the code at its first zero byte).
bool BuildChannelCode(const char* name, uint8_t code[4]);

}  // namespace nuvix
