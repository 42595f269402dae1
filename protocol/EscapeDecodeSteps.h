// The escape decoder's steps, shared by its sixteen-byte loop (SSE2) and its
// thirty-two-byte loop (AVX2, chosen at run time where the processor has
// it). Between two markers every input byte gives one output byte in one
// mode, so the loops find the next marker a block at a time and write the
// run before it in blocks; the markers and the last few bytes go by the byte
// rules here. No step writes a byte outside the output: the last, partial
// block of a run is written as the block that ends just before the marker,
// which rewrites bytes of the same run with the values they already hold.
#pragma once

#include <cstdint>

#include "protocol/EscapeBytes.h"

// The steps are meant to melt into the loops that use them, so that the
// state stays in registers.
#if defined(__GNUC__)
#define NUVIX_STEP inline __attribute__((always_inline))
#else
#define NUVIX_STEP inline
#endif

namespace nuvix {
namespace escape_decode {

using escape_bytes::IsHighSpecial;
using escape_bytes::kHighBit;
using escape_bytes::kLockingShift;
using escape_bytes::kNulCode;
using escape_bytes::kSingleShift;

// What the byte rules do with one input byte: the three markers need their
// own rule; every other byte is written masked, and the mask depends on the
// mode only for the high specials (0x7F in mode 1, where they stand for the
// low specials). Built at compile time so that the common byte costs one
// table load and an AND, with no branch on its value.
struct Tables {
    bool marker[256];
    uint8_t mask[2][256];
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int c = 0; c < 256; ++c) {
        const uint8_t b = static_cast<uint8_t>(c);
        t.marker[c] = b == kSingleShift || b == kLockingShift || b == kNulCode;
        t.mask[0][c] = IsHighSpecial(b) ? 0x7F : 0xFF;
        t.mask[1][c] = 0xFF;
    }
    return t;
}

inline constexpr Tables kTables = MakeTables();

// Where a decoding stands: input index, output pointer, mode, and the input
// index where the current run of plain bytes began (the output bytes of the
// run lie just before dst, one per input byte).
struct State {
    int i;
    uint8_t* dst;
    int mode;
    int runStart;
};

// The byte rules for the input bytes up to end (a single shift at end - 1
// still takes its byte, from anywhere before count).
NUVIX_STEP void Bytes(const uint8_t* src, int count, int end, State& state) {
    State s = state;
    const uint8_t* mask = kTables.mask[s.mode - 1];
    for (; s.i < end; ++s.i) {
        const uint8_t c = src[s.i];
        if (!kTables.marker[c]) {
            *s.dst++ = static_cast<uint8_t>(c & mask[c]);
        } else if (c == kNulCode) {
            *s.dst++ = 0;
        } else if (c == kSingleShift) {
            // A marker cut off at the end of the input stands for a NUL.
            const uint8_t e = (s.i + 1 < count) ? src[++s.i] : 0;
            *s.dst++ = (s.mode == 2) ? static_cast<uint8_t>(e & 0x7F) : e;
        } else {  // locking shift
            s.mode = 3 - s.mode;
            mask = kTables.mask[s.mode - 1];
        }
    }
    state = s;
}

// Plain bytes src[from, to), none of them a marker, by the byte rules.
NUVIX_STEP void PlainBytes(const uint8_t* src, int from, int to, State& s) {
    const uint8_t* mask = kTables.mask[s.mode - 1];
    for (int k = from; k < to; ++k) *s.dst++ = static_cast<uint8_t>(src[k] & mask[src[k]]);
}

// The byte at s.i, found by a block loop: a marker, or a CR, which shares
// their range and which no encoder writes raw (a plain byte). A new run
// begins after it.
NUVIX_STEP void Marker(const uint8_t* src, int count, State& s) {
    const uint8_t c = src[s.i++];
    if (c == kSingleShift) {
        const uint8_t e = s.i < count ? src[s.i++] : 0;
        *s.dst++ = (s.mode == 2) ? static_cast<uint8_t>(e & 0x7F) : e;
    } else if (c == kLockingShift) {
        s.mode = 3 - s.mode;
    } else {
        *s.dst++ = c == kNulCode ? 0 : c;
    }
    s.runStart = s.i;
}

#if defined(__SSE2__)
using escape_bytes::InRange16;
using escape_bytes::kSixteen;
using escape_bytes::Load16;
using escape_bytes::Store16;

// The block v as the decoder writes it where it holds no marker: the high
// specials lose the bits in clear (their high bit in mode 1, nothing in
// mode 2), every other byte is copied.
NUVIX_STEP __m128i Run16(__m128i v, __m128i clear) { return _mm_andnot_si128(_mm_and_si128(InRange16(v, 138, 4), clear), v); }
NUVIX_STEP __m128i Clear16(int mode) { return _mm_set1_epi8(static_cast<char>(mode == 1 ? kHighBit : 0)); }

// Bit k set where byte k of v is a marker or a CR.
NUVIX_STEP unsigned Markers16(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(InRange16(v, kSingleShift, kNulCode - kSingleShift)));
}

// The run before the marker at `marker`, whose first plain byte is at s.i:
// written (s.dst advanced past it) as the block of sixteen that ends at the
// marker when the run is that long, else by the byte rules.
NUVIX_STEP void RunTail16(const uint8_t* src, int marker, State& s) {
    const int plain = marker - s.i;
    if (plain <= 0) return;
    if (marker - kSixteen >= s.runStart) {
        Store16(s.dst + plain - kSixteen, Run16(Load16(src + marker - kSixteen), Clear16(s.mode)));
        s.dst += plain;
    } else {
        PlainBytes(src, s.i, marker, s);
    }
}

// Sixteen bytes at a time while that many are left (count - i, so that no
// count overflows). Works on a copy of the state, which stays in registers.
NUVIX_STEP void Sixteen(const uint8_t* src, int count, State& state) {
    State s = state;
    __m128i clear = Clear16(s.mode);
    while (count - s.i >= kSixteen) {
        const __m128i v = Load16(src + s.i);
        const unsigned markers = Markers16(v);
        if (markers == 0) {
            Store16(s.dst, Run16(v, clear));
            s.i += kSixteen;
            s.dst += kSixteen;
            continue;
        }
        const int marker = s.i + __builtin_ctz(markers);
        RunTail16(src, marker, s);
        s.i = marker;
        Marker(src, count, s);
        clear = Clear16(s.mode);
    }
    state = s;
}
#endif

}  // namespace escape_decode
}  // namespace nuvix
