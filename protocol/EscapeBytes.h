// The escape encoding's byte classes and markers, and the sixteen-byte
// vector steps that both directions test them with. Bytes 10..14 are the low
// specials and 138..142 the high ones; 11, 12 and 14 are the encoding's own
// markers (single shift, locking shift, NUL).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuvix {
namespace escape_bytes {

constexpr uint8_t kSingleShift = 11;
constexpr uint8_t kLockingShift = 12;
constexpr uint8_t kNulCode = 14;
constexpr uint8_t kHighBit = 0x80;

constexpr bool IsLowSpecial(uint8_t b) { return b >= 10 && b <= 14; }
constexpr bool IsHighSpecial(uint8_t b) { return b >= 138 && b <= 142; }

#if defined(__SSE2__)
constexpr int kSixteen = 16;

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 0xFF in each byte lane of v that lies in [low, low + span]: v - low,
// moved by 0x80, is below span - 0x7F as a signed byte exactly then.
inline __m128i InRange16(__m128i v, uint8_t low, uint8_t span) {
    const __m128i t = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - low)));
    return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(span - 0x7F)), t);
}
#endif

}  // namespace escape_bytes
}  // namespace nuvix
