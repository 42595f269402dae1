// The escape decoder's implementations by name, beside EscapeDecode (which
// picks the fastest the processor runs), so that each can be held against
// the byte rules on every machine that has it.
#pragma once

#include <cstdint>

namespace nuvix {

// Sixteen bytes at a time with SSE2 where the compiler targets it, else the
// byte rules alone.
int EscapeDecodeSixteen(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count);

// True when this build has the thirty-two-byte loop and the processor (and
// the system, which must save its registers) runs AVX2.
bool WideEscapeDecodeAvailable();
// Thirty-two bytes at a time with AVX2; only where WideEscapeDecodeAvailable().
int EscapeDecodeThirtyTwo(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count);

}  // namespace nuvix
