// The escape decoder's thirty-two-byte loops. The build targets plain x86-64
// (SSE2), so these loops alone are compiled for AVX2 and EscapeDecode takes
// them only where the processor says it has AVX2. On a text with a marker
// every few dozen bytes, a loop that branches at each marker spends most of
// its time on branches the processor cannot foresee: the markers' places
// are the text's. So a block with at most one single shift, the common
// kind, takes the same steps wherever its marker falls.
#include "protocol/EscapeDecodeWide.h"

#include "protocol/EscapeDecodeSteps.h"

#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#define NUVIX_WIDE_ESCAPE_DECODE 1
#include <immintrin.h>
#endif

namespace nuvix {

#if defined(NUVIX_WIDE_ESCAPE_DECODE)

namespace {

using escape_decode::kHighBit;
using escape_decode::State;

constexpr int kThirtyTwo = 32;
// Blocks without a marker in a row after which the marker-free loop is
// tried again.
constexpr int kQuietBlocks = 8;

#define NUVIX_AVX2 __attribute__((target("avx2")))

NUVIX_AVX2 inline __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
NUVIX_AVX2 inline void Store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// As InRange16, on thirty-two lanes.
NUVIX_AVX2 inline __m256i InRange32(__m256i v, uint8_t low, uint8_t span) {
    const __m256i t = _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - low)));
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(span - 0x7F)), t);
}
NUVIX_AVX2 inline __m256i Run32(__m256i v, __m256i clear) {
    return _mm256_andnot_si256(_mm256_and_si256(InRange32(v, 138, 4), clear), v);
}
NUVIX_AVX2 inline __m256i Clear32(int mode) { return _mm256_set1_epi8(static_cast<char>(mode == 1 ? kHighBit : 0)); }
// What a single shift's escaped byte keeps: all of it in mode 1, its low
// seven bits in mode 2.
NUVIX_AVX2 inline __m256i Shifted32(int mode) { return _mm256_set1_epi8(static_cast<char>(mode == 1 ? 0xFF : 0x7F)); }
NUVIX_AVX2 inline unsigned Markers32(__m256i v) {
    return static_cast<unsigned>(_mm256_movemask_epi8(
        InRange32(v, escape_decode::kSingleShift, escape_decode::kNulCode - escape_decode::kSingleShift)));
}

// The run before the marker at `marker`, whose first plain byte is at s.i
// (fewer than thirty-two before it): written as the block of thirty-two that
// ends at the marker when the run is that long; else a run tail of sixteen
// or more as two blocks of sixteen, one from s.i and one that ends at the
// marker; else as RunTail16 does.
NUVIX_AVX2 inline void RunTail32(const uint8_t* src, int marker, State& s) {
    const int plain = marker - s.i;
    if (plain <= 0) return;
    if (marker - kThirtyTwo >= s.runStart) {
        Store32(s.dst + plain - kThirtyTwo, Run32(Load32(src + marker - kThirtyTwo), Clear32(s.mode)));
        s.dst += plain;
        return;
    }
    if (plain >= escape_decode::kSixteen) {
        const __m128i clear = escape_decode::Clear16(s.mode);
        escape_decode::Store16(s.dst, escape_decode::Run16(escape_decode::Load16(src + s.i), clear));
        escape_decode::Store16(s.dst + plain - escape_decode::kSixteen,
                               escape_decode::Run16(escape_decode::Load16(src + marker - escape_decode::kSixteen), clear));
        s.dst += plain;
        return;
    }
    escape_decode::RunTail16(src, marker, s);
}

}  // namespace

bool WideEscapeDecodeAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

NUVIX_AVX2 int EscapeDecodeThirtyTwo(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    const uint8_t* src = in + inStart;
    uint8_t* const begin = out + outPosition;
    State s{0, begin, 1, 0};
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i singleShift = _mm256_set1_epi8(static_cast<char>(escape_decode::kSingleShift));
    __m256i clear = Clear32(s.mode);
    __m256i shifted = Shifted32(s.mode);
    // Two loops, each kept while it suits the text (so that the choice
    // between them is rarely a new one): blocks without a marker are
    // stored as they come while no marker turns up; from the first marker
    // on, every block goes the same way whether or not it holds one, until
    // several blocks in a row have none. Written as count - i so that no
    // count, INT_MIN included, overflows.
    for (;;) {
        while (count - s.i >= kThirtyTwo) {
            const __m256i v = Load32(src + s.i);
            if (Markers32(v) != 0) break;
            Store32(s.dst, Run32(v, clear));
            s.i += kThirtyTwo;
            s.dst += kThirtyTwo;
        }
        // Each block and the one a byte behind it are read: 33 bytes.
        int quiet = 0;
        while (count - s.i > kThirtyTwo && quiet < kQuietBlocks) {
            const __m256i v = Load32(src + s.i);
            const __m256i next = Load32(src + s.i + 1);  // lane k: byte k + 1
            const unsigned markers = Markers32(v);
            const unsigned shifts = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, singleShift)));
            const int p = __builtin_ctzll(markers | (1ull << kThirtyTwo));  // 32 when there is none
            quiet = markers != 0 ? 0 : quiet + 1;
            // Text has a marker every few dozen bytes, almost always a
            // single shift: a block with none or one of them goes the same
            // way whatever it holds, so no branch follows where the markers
            // fall. The escaped byte takes the single shift's place, and
            // the block's last output byte is the byte behind it, which must
            // then not be a marker itself (unless it is that escaped byte).
            const bool oneShiftAtMost = (markers & (markers - 1)) == 0 && shifts == markers &&
                                        (p >= kThirtyTwo - 1 || (Markers32(next) >> (kThirtyTwo - 1)) == 0);
            if (oneShiftAtMost) {
                const __m256i at = _mm256_set1_epi8(static_cast<char>(p));
                const __m256i blended =
                    _mm256_blendv_epi8(Run32(v, clear), Run32(next, clear), _mm256_cmpgt_epi8(lanes, at));
                Store32(s.dst,
                        _mm256_blendv_epi8(blended, _mm256_and_si256(next, shifted), _mm256_cmpeq_epi8(lanes, at)));
                s.dst += kThirtyTwo;
                const int shift = markers != 0 ? 1 : 0;
                s.runStart = shift != 0 ? s.i + p + 2 : s.runStart;
                s.i += kThirtyTwo + shift;
                continue;
            }
            // Two markers or more, a locking shift, a NUL code or a CR, or
            // a marker right behind the block: the first marker by the byte
            // rules.
            const int marker = s.i + p;
            RunTail32(src, marker, s);
            s.i = marker;
            escape_decode::Marker(src, count, s);
            clear = Clear32(s.mode);
            shifted = Shifted32(s.mode);
        }
        if (count - s.i <= kThirtyTwo) break;
    }
    // A line's payload seldom ends on a block: when the last thirty-two
    // bytes lie in the current run and the rest holds no marker, the block
    // that ends at count writes it at once.
    const int rest = count - s.i;
    if (rest > 0 && count - kThirtyTwo >= s.runStart) {
        const __m256i v = Load32(src + count - kThirtyTwo);
        if ((Markers32(v) >> (kThirtyTwo - rest)) == 0) {
            Store32(s.dst + rest - kThirtyTwo, Run32(v, clear));
            s.dst += rest;
            s.i = count;
        }
    }
    escape_decode::Sixteen(src, count, s);
    escape_decode::Bytes(src, count, count, s);
    return static_cast<int>(s.dst - begin);
}

#else

bool WideEscapeDecodeAvailable() { return false; }

int EscapeDecodeThirtyTwo(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    return EscapeDecodeSixteen(out, outPosition, in, inStart, count);
}

#endif

}  // namespace nuvix
