// Sixteen lines unscrambled at once, one per byte of a 16-byte vector. The
// running key is serial within a line, so the lines' bytes are turned
// sideways: sixteen bytes of each line are loaded as rows, the 16 x 16 block
// is transposed so that each vector holds one step of all sixteen lines, the
// steps run on whole vectors, and the block is transposed back and stored.
// Every step is the scalar rule exactly (see Transform and NextKey in
// LineScrambleRule.h): a line feed, a byte equal to the key and a byte whose
// XOR would be a line feed stay; the key becomes key * multiplier + plain.
//
// One group's steps are a chain, each waiting for the key of the one before,
// so two groups of sixteen run interleaved when there are lines enough: the
// processor works on one group's step while the other's waits.
#include "protocol/LineScrambleSixteen.h"

#include "protocol/LineScrambleLanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuvix {

#if defined(__SSE2__)

namespace {

constexpr int kLanes = 16;

// Sixteen rows of sixteen bytes turned into sixteen columns. Each round
// interleaves row i with row i + 8; four rounds rotate the 8-bit index
// (row, column) by four, which swaps row and column. Its own inverse.
void Transpose(__m128i* m) {
    for (int round = 0; round < 4; ++round) {
        __m128i t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm_unpacklo_epi8(m[i], m[i + 8]);
            t[2 * i + 1] = _mm_unpackhi_epi8(m[i], m[i + 8]);
        }
        for (int i = 0; i < 16; ++i) m[i] = t[i];
    }
}

struct Constants {
    __m128i lineFeed = _mm_set1_epi8(0x0A);
    __m128i lowBytes = _mm_set1_epi16(0x00FF);
    __m128i multiplier = _mm_set1_epi16(kScrambleMultiplier);
};

// One step of sixteen lines: the column's bytes become plain, key moves on.
// Arranged so that the key's own chain is short: the tests that need only
// the byte are made without the key, and "the XOR would be a line feed" is
// asked as "the byte XOR line feed equals the key".
inline __m128i Step(const Constants& k, __m128i byte, __m128i& key) {
    const __m128i keyUnlessLineFeed = _mm_andnot_si128(_mm_cmpeq_epi8(byte, k.lineFeed), key);
    const __m128i stays =
        _mm_or_si128(_mm_cmpeq_epi8(byte, key), _mm_cmpeq_epi8(_mm_xor_si128(byte, k.lineFeed), key));
    // A byte that stays is XORed with zero.
    const __m128i plain = _mm_xor_si128(byte, _mm_andnot_si128(stays, keyUnlessLineFeed));
    // key * multiplier per byte, from two 16-bit products: the low bytes'
    // product keeps its low byte, the high bytes' (alone in their lanes)
    // has a zero low byte.
    const __m128i even = _mm_and_si128(_mm_mullo_epi16(key, k.multiplier), k.lowBytes);
    const __m128i odd = _mm_mullo_epi16(_mm_andnot_si128(k.lowBytes, key), k.multiplier);
    key = _mm_add_epi8(_mm_or_si128(even, odd), plain);
    return plain;
}

// Steps [from, from + count) of Groups x 16 lines on a window of sixteen
// bytes of each line: the window's last byte is step windowTop (step 0 is a
// line's last byte), so its column 15 - (s - windowTop) is step s.
template <int Groups>
void RunWindow(uint8_t* const* last, int windowTop, int from, int count, __m128i* keys) {
    const Constants k;
    __m128i m[Groups][kLanes];
    for (int g = 0; g < Groups; ++g) {
        for (int i = 0; i < kLanes; ++i) {
            m[g][i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last[g * kLanes + i] - windowTop - 15));
        }
        Transpose(m[g]);
    }
    const int firstColumn = 15 - (from - windowTop);
    for (int c = firstColumn; c > firstColumn - count; --c) {
        for (int g = 0; g < Groups; ++g) m[g][c] = Step(k, m[g][c], keys[g]);
    }
    for (int g = 0; g < Groups; ++g) {
        Transpose(m[g]);
        for (int i = 0; i < kLanes; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(last[g * kLanes + i] - windowTop - 15), m[g][i]);
        }
    }
}

// count lines (at most Groups x 16) in Groups x 16 lanes (see SetUpLanes).
template <int Groups>
bool UnscrambleGroups(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed) {
    scramble::VectorLanes<Groups * kLanes> lanes;
    if (!scramble::SetUpLanes(buffer, lines, count, seed, lanes)) return false;
    const int common = lanes.common;
    __m128i key[Groups];
    for (int g = 0; g < Groups; ++g) key[g] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.keys + g * kLanes));
    int done = 0;
    for (; done + 16 <= common; done += 16) RunWindow<Groups>(lanes.last, done, done, 16, key);
    // The last steps shared: a window that reaches down to step common - 1
    // (it lies inside every line because common >= 16) and whose upper
    // bytes, done already, are stored back as they are.
    if (done < common) RunWindow<Groups>(lanes.last, common - 16, done, common - done, key);
    for (int g = 0; g < Groups; ++g) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.keys + g * kLanes), key[g]);
    scramble::RunRests(lanes, count);
    return true;
}

}  // namespace

bool UnscrambleSixteen(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed) {
    return UnscrambleGroups<1>(buffer, lines, count, seed);
}

bool UnscrambleThirtyTwo(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed) {
    return UnscrambleGroups<2>(buffer, lines, count, seed);
}

#else

bool UnscrambleSixteen(uint8_t*, const LineSpan*, int, int32_t) { return false; }
bool UnscrambleThirtyTwo(uint8_t*, const LineSpan*, int, int32_t) { return false; }

#endif

}  // namespace nuvix
