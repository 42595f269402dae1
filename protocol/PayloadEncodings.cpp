#include "protocol/PayloadEncodings.h"

namespace nuvix {

// Placeholders until the encodings land.
int EncodeNumber(uint8_t*, int, uint32_t) { return 0; }
uint32_t DecodeNumber(const uint8_t*, int, uint8_t) { return 0; }
int EscapeEncode(uint8_t*, int*, int, const uint8_t*, int, int) { return 0; }
int EscapeDecode(uint8_t*, int, const uint8_t*, int, int) { return 0; }
int PackSevenBit(uint8_t* out, int outPosition, const uint8_t*, int, int) {
    out[outPosition] = 0;
    return outPosition;
}
int UnpackSevenBit(uint8_t*, int, const uint8_t*, int, int) { return 0; }

}  // namespace nuvix
