// The three printable payload encodings. Their byte rules are a wire format
// shared with the server and with the block reassembly on the receiving side:
// change nothing here without changing both ends.
#include "protocol/PayloadEncodings.h"

#include "protocol/EscapeBytes.h"
#include "protocol/EscapeDecodeSteps.h"
#include "protocol/EscapeDecodeWide.h"

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuvix {

// ---------------------------------------------------------------------------
// Number encoding: four little-endian bytes with bit 0x20 forced on, so none
// of them can be NUL, LF or CR. The overwritten bit 5 of each byte travels,
// inverted, in a 4-bit flag value that the caller stores elsewhere in the
// header (byte 0's bit in flag bit 3, down to byte 3's bit in flag bit 0).
// ---------------------------------------------------------------------------

namespace {
constexpr uint8_t kForcedBit = 0x20;
}  // namespace

int EncodeNumber(uint8_t* out, int position, uint32_t value) {
    uint8_t* dst = out + position;
    int flag = 0;
    for (int k = 0; k < 4; ++k) {
        const uint8_t b = static_cast<uint8_t>(value >> (8 * k));
        if ((b & kForcedBit) == 0) flag |= 1 << (3 - k);
        dst[k] = static_cast<uint8_t>(b | kForcedBit);
    }
    return flag;
}

uint32_t DecodeNumber(const uint8_t* in, int position, uint8_t flagByte) {
    const uint8_t* src = in + position;
    // Back to "bit 5 was set" per byte; the high half of the byte belongs to
    // whatever else the header keeps there.
    const int bits = (flagByte & 0x0F) ^ 0x0F;
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
        uint8_t b = static_cast<uint8_t>(src[k] & ~kForcedBit);
        if (bits & (1 << (3 - k))) b = static_cast<uint8_t>(b | kForcedBit);
        value |= static_cast<uint32_t>(b) << (8 * k);
    }
    return value;
}

// ---------------------------------------------------------------------------
// Escape encoding. Bytes 10..14 (class 1, "low specials") and 138..142
// (class 2, "high specials") are the ones that must not appear raw: the low
// ones include LF and CR, and 11, 12 and 14 are the encoding's own markers.
// Every special byte is written in its high form 138..142; the current mode
// says which class a raw high byte stands for. A special of the other class
// gets a single-shift marker 11 in front of it. When a second special of the
// other class follows before any special of the mode's class, the first
// marker is turned into a locking shift 12 (mode change) instead, so runs of
// the other class cost one marker in total. NUL becomes 14.
// ---------------------------------------------------------------------------

namespace {
using escape_bytes::IsHighSpecial;
using escape_bytes::IsLowSpecial;
using escape_bytes::kHighBit;
using escape_bytes::kLockingShift;
using escape_bytes::kNulCode;
using escape_bytes::kSingleShift;

// Both escape directions go sixteen bytes at a time where no byte of the
// block needs the byte-by-byte rules (markers, shifts, the window's end),
// and fall back to those rules otherwise. The output is exactly the byte
// loop's, and no byte outside it is left changed (see EncodeBlock for the
// one store that reaches ahead).
#if defined(__SSE2__)
using escape_bytes::InRange16;
using escape_bytes::Load16;
using escape_bytes::Store16;
constexpr int kBlock = escape_bytes::kSixteen;

// Encodes the block at in up to its first special of the class other than
// the mode's: bytes of the mode's class go out in their high form
// (resetting a pending single shift), NUL as its code, the rest unchanged.
// Returns the bytes done (0 to 16). All sixteen output bytes are stored;
// those past the bytes done are written again by the bytes that follow,
// which the caller guarantees: 16 more input bytes and 16 bytes of room
// below the limit remain, each input byte taking at least one output byte.
inline int EncodeBlock(uint8_t* out, const uint8_t* in, int mode, bool* sawModeClass) {
    const __m128i v = Load16(in);
    const __m128i low = InRange16(v, 10, 4);
    const __m128i high = InRange16(v, 138, 4);
    const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(mode == 1 ? high : low));
    const int done = other == 0 ? kBlock : __builtin_ctz(other);
    if (done == 0) return 0;
    const unsigned own = static_cast<unsigned>(_mm_movemask_epi8(mode == 1 ? low : high));
    *sawModeClass = (own & ((1u << done) - 1u)) != 0;
    const __m128i nul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    __m128i g = _mm_or_si128(v, _mm_and_si128(low, _mm_set1_epi8(static_cast<char>(kHighBit))));
    g = _mm_or_si128(_mm_andnot_si128(nul, g), _mm_and_si128(nul, _mm_set1_epi8(kNulCode)));
    Store16(out, g);
    return done;
}
#endif
}  // namespace

namespace {
// Where an encoding stands: output position, input bytes consumed, mode,
// and the position of a single shift that may still become a locking shift.
struct EncodeState {
    int p;
    int consumed;
    int mode;
    int pendingMarker;
};

// The byte-by-byte rules, for input bytes up to end while p < limit.
void EncodeBytes(uint8_t* out, int limit, const uint8_t* src, int end, EncodeState& s) {
    while (s.consumed < end && s.p < limit) {
        uint8_t g = src[s.consumed++];
        int cls = 0;
        if (IsLowSpecial(g)) {
            g = static_cast<uint8_t>(g | kHighBit);
            cls = 1;
        } else if (IsHighSpecial(g)) {
            cls = 2;
        }

        if (g == 0) {
            g = kNulCode;
        } else if (cls != 0) {
            if (cls == s.mode) {
                s.pendingMarker = -1;
            } else if (s.pendingMarker < 0) {
                s.pendingMarker = s.p;
                out[s.p++] = kSingleShift;
            } else {
                out[s.pendingMarker] = kLockingShift;
                s.mode = cls;
                s.pendingMarker = -1;
            }
        }
        out[s.p++] = g;
    }
}
}  // namespace

int EscapeEncode(uint8_t* out, int* windowPosition, int windowLength, const uint8_t* in, int inStart,
                 int count) {
    const int start = *windowPosition;
    // The last byte of the window is never written: each input byte takes at
    // most two output bytes, and a byte is only started while p < limit.
    // Computed wide and clamped so that p + 2 can never overflow.
    long long wideLimit = static_cast<long long>(start) + windowLength - 2;
    if (wideLimit > INT_MAX - 1) wideLimit = INT_MAX - 1;
    const int limit = static_cast<int>(wideLimit);

    const uint8_t* src = in + inStart;
    EncodeState s{start, 0, 1, -1};
    while (s.consumed < count && s.p < limit) {
        int end = count;
#if defined(__SSE2__)
        // A whole block goes only where each of its bytes would start below
        // the limit, taking one output byte each.
        if (s.consumed <= count - kBlock && s.p <= limit - kBlock) {
            bool sawModeClass = false;
            const int done = EncodeBlock(out + s.p, src + s.consumed, s.mode, &sawModeClass);
            if (sawModeClass) s.pendingMarker = -1;
            s.consumed += done;
            s.p += done;
            if (done == kBlock) continue;
            end = s.consumed + 1;  // the special that stopped the block
        }
#endif
        EncodeBytes(out, limit, src, end, s);
    }
    *windowPosition = s.p;
    return s.consumed;
}

// The decoder's loops and steps are in EscapeDecodeSteps.h, its AVX2 loop
// in EscapeDecodeWide.cpp.
int EscapeDecodeSixteen(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    const uint8_t* src = in + inStart;
    uint8_t* const begin = out + outPosition;
    escape_decode::State s{0, begin, 1, 0};
#if defined(__SSE2__)
    escape_decode::Sixteen(src, count, s);
#endif
    escape_decode::Bytes(src, count, count, s);
    return static_cast<int>(s.dst - begin);
}

int EscapeDecode(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    if (WideEscapeDecodeAvailable()) return EscapeDecodeThirtyTwo(out, outPosition, in, inStart, count);
    return EscapeDecodeSixteen(out, outPosition, in, inStart, count);
}

// ---------------------------------------------------------------------------
// Seven-bit packing. Groups of seven bytes: each data byte keeps its low
// seven bits, mapped into 0x20..0x5F (values 0..63) or 0xA0..0xDF (64..127);
// the group's high bits follow as an eighth byte, mapped the same way (bit k
// for the k-th byte of the group). A last partial group gets its own
// high-bits byte, so the output is count + ceil(count / 7) bytes.
// ---------------------------------------------------------------------------

namespace {
constexpr int kGroupBytes = 7;

// 0..63 -> +0x20, 64..127 -> +0x60; written without branches because random
// payloads make the choice unpredictable.
uint8_t MapSeven(uint8_t v) { return static_cast<uint8_t>(v + 0x20 + (v & 0x40)); }
// c >= 0x80 -> -0x60, else -0x20 (modulo 256).
uint8_t UnmapSeven(uint8_t c) { return static_cast<uint8_t>(c - 0x20 - ((c >> 1) & 0x40)); }

// Whole groups go eight bytes at a time in one 64-bit word, byte k of the
// word being byte k in memory (little-endian machines only; elsewhere the
// byte loops do all the work).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define NUVIX_SEVEN_BIT_WORDS 1
constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kTopBits = 0x8080808080808080ull;

inline uint64_t LoadWord(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline void StoreWord(uint8_t* p, uint64_t w) { std::memcpy(p, &w, sizeof w); }

// MapSeven in every byte of a word of values 0..127 (no byte carries over).
inline uint64_t MapSevenWord(uint64_t v) { return v + 0x20 * kEachByte + (v & 0x40 * kEachByte); }

// UnmapSeven in every byte: a per-byte subtraction of 0x20 or 0x60 that
// borrows nothing from the next byte.
inline uint64_t UnmapSevenWord(uint64_t c) {
    const uint64_t y = 0x20 * kEachByte + ((c >> 1) & 0x40 * kEachByte);
    return ((c | kTopBits) - y) ^ ((c ^ ~y) & kTopBits);
}

// Bit 7 of bytes 0..6 gathered into bits 0..6 (each partial product of the
// multiplication lands on a bit of its own, so nothing carries).
inline uint8_t GatherHighBits(uint64_t w) {
    return static_cast<uint8_t>((((w & 0x0080808080808080ull) >> 7) * 0x0102040810204080ull) >> 56);
}

// Bits 0..6 of h spread to bit 7 of bytes 0..6.
inline uint64_t SpreadHighBits(uint8_t h) {
    return (static_cast<uint64_t>(h & 0x7F) * 0x0002040810204080ull) & 0x0080808080808080ull;
}
#endif
}  // namespace

int PackSevenBit(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    const uint8_t* src = in + inStart;
    uint8_t* const begin = out + outPosition;
    uint8_t* dst = begin;
    int i = 0;
#if defined(NUVIX_SEVEN_BIT_WORDS)
    // Seven data bytes and their high-bits byte per word; the load reads the
    // group's seven bytes and one more, hence the eight.
    for (; count - i >= 8; i += kGroupBytes, dst += 8) {
        const uint64_t w = LoadWord(src + i);
        const uint64_t low = MapSevenWord(w & 0x7F * kEachByte) & 0x00FFFFFFFFFFFFFFull;
        StoreWord(dst, low | static_cast<uint64_t>(MapSeven(GatherHighBits(w))) << 56);
    }
#endif
    uint8_t high = 0;
    uint8_t mask = 1;
    for (; i < count; ++i) {
        const uint8_t b = src[i];
        high = static_cast<uint8_t>(high | (mask & -(b >> 7)));
        *dst++ = MapSeven(static_cast<uint8_t>(b & 0x7F));
        mask = static_cast<uint8_t>(mask << 1);
        if (mask == (1 << kGroupBytes)) {
            *dst++ = MapSeven(high);
            high = 0;
            mask = 1;
        }
    }
    if (mask != 1) *dst++ = MapSeven(high);
    *dst = 0;
    return outPosition + static_cast<int>(dst - begin);
}

int UnpackSevenBit(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    const uint8_t* src = in + inStart;
    uint8_t* const begin = out + outPosition;
    uint8_t* dst = begin;
    int remaining = count;  // input bytes not yet accounted for
#if defined(NUVIX_SEVEN_BIT_WORDS)
    // Whole groups with more input behind them: the eighth byte stored is
    // garbage that the next group's first data byte overwrites.
    for (; remaining > 8; remaining -= 8, src += 8, dst += kGroupBytes) {
        const uint64_t w = UnmapSevenWord(LoadWord(src));
        StoreWord(dst, w ^ SpreadHighBits(static_cast<uint8_t>(w >> 56)));
    }
#endif
    uint8_t high = 0;
    uint8_t mask = 1;
    while (remaining > 0) {
        if (mask == 1) {
            // A full group's high-bits byte is its eighth; a last group's is
            // the last input byte. A last group of one byte is its own
            // high-bits byte and still yields one data byte.
            high = UnmapSeven(remaining > 8 ? src[kGroupBytes] : src[remaining - 1]);
            --remaining;
        }
        // Adds 0x80 (modulo 256) when the group's bit for this byte is set.
        *dst++ = static_cast<uint8_t>(UnmapSeven(*src++) + ((high & mask) ? 0x80 : 0));
        --remaining;
        mask = static_cast<uint8_t>(mask << 1);
        if (mask == (1 << kGroupBytes)) {
            ++src;  // past the group's high-bits byte, counted when the group began
            mask = 1;
        }
    }
    return static_cast<int>(dst - begin);
}

}  // namespace nuvix
