// Thirty-two lines unscrambled at once in 32-byte vectors, built for AVX2
// alone (the rest of the library keeps the machine's baseline; this path is
// taken only when the processor says it has AVX2). The way is that of the
// sixteen-line path (LineScrambleSixteen.cpp): the lines' bytes are turned
// sideways so that one vector holds one step of every line. A 32-byte
// vector is two halves of sixteen bytes, and its byte interleaves work
// within each half, so row i holds sixteen bytes of line i in its lower
// half and of line i + 16 in its upper half, and the same transpose turns
// both 16 x 16 blocks at once.
//
// The key's update k * multiplier + plain is here two table lookups, one
// per four-bit half of the key ((16h + l) * m = 16 (h m) + l m, mod 256),
// which makes the key's chain from one step to the next shorter than a
// multiply does.
#include "protocol/LineScrambleWide.h"

#include "protocol/LineScrambleLanes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NUVIX_AVX2 __attribute__((target("avx2")))
#endif

namespace nuvix {

#if defined(__x86_64__) || defined(__i386__)

namespace {

constexpr int kLanes = 32;
constexpr int kHalf = 16;

NUVIX_AVX2 inline void Transpose(__m256i* m) {
    for (int round = 0; round < 4; ++round) {
        __m256i t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm256_unpacklo_epi8(m[i], m[i + 8]);
            t[2 * i + 1] = _mm256_unpackhi_epi8(m[i], m[i + 8]);
        }
        for (int i = 0; i < 16; ++i) m[i] = t[i];
    }
}

// Products of the multiplier with a four-bit value, and with sixteen times
// it, mod 256: the tables of the two lookups.
struct ProductTables {
    uint8_t low[16];
    uint8_t high[16];
};

constexpr ProductTables MakeProductTables() {
    ProductTables tables{};
    for (int n = 0; n < 16; ++n) {
        tables.low[n] = static_cast<uint8_t>((n * kScrambleMultiplier) & 0xFF);
        tables.high[n] = static_cast<uint8_t>((n * 16 * kScrambleMultiplier) & 0xFF);
    }
    return tables;
}

constexpr ProductTables kProducts = MakeProductTables();

// A table in both vector halves (a lookup stays within its half).
NUVIX_AVX2 inline __m256i BothHalves(const uint8_t* table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

struct Constants {
    __m256i lineFeed;
    __m256i lowNibble;
    __m256i lowProducts;
    __m256i highProducts;
};

NUVIX_AVX2 inline Constants MakeConstants() {
    return Constants{_mm256_set1_epi8(0x0A), _mm256_set1_epi8(0x0F), BothHalves(kProducts.low),
                     BothHalves(kProducts.high)};
}

// One step of thirty-two lines, the scalar rule exactly (see Transform and
// NextKey in LineScrambleRule.h), arranged as the sixteen-line step is: the
// tests that need only the byte are made without the key.
NUVIX_AVX2 inline __m256i Step(const Constants& k, __m256i byte, __m256i& key) {
    const __m256i keyUnlessLineFeed = _mm256_andnot_si256(_mm256_cmpeq_epi8(byte, k.lineFeed), key);
    const __m256i stays = _mm256_or_si256(_mm256_cmpeq_epi8(byte, key),
                                          _mm256_cmpeq_epi8(_mm256_xor_si256(byte, k.lineFeed), key));
    const __m256i plain = _mm256_xor_si256(byte, _mm256_andnot_si256(stays, keyUnlessLineFeed));
    const __m256i low = _mm256_shuffle_epi8(k.lowProducts, _mm256_and_si256(key, k.lowNibble));
    const __m256i high =
        _mm256_shuffle_epi8(k.highProducts, _mm256_and_si256(_mm256_srli_epi16(key, 4), k.lowNibble));
    key = _mm256_add_epi8(_mm256_add_epi8(low, high), plain);
    return plain;
}

// Steps [from, from + count) of Groups x 32 lines on a window of sixteen
// bytes of each: the window's last byte is step windowTop (step 0 is a
// line's last byte), so its column 15 - (s - windowTop) is step s. Two
// groups run interleaved: a step's key chain is long, so the processor
// works on one group's step while the other's waits.
template <int Groups>
NUVIX_AVX2 void RunWindow(uint8_t* const* last, int windowTop, int from, int count, __m256i* keys) {
    const Constants k = MakeConstants();
    __m256i m[Groups][kHalf];
    for (int g = 0; g < Groups; ++g) {
        uint8_t* const* lines = last + g * kLanes;
        for (int i = 0; i < kHalf; ++i) {
            const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[i] - windowTop - 15));
            const __m128i upper =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[i + kHalf] - windowTop - 15));
            m[g][i] = _mm256_inserti128_si256(_mm256_castsi128_si256(lower), upper, 1);
        }
        Transpose(m[g]);
    }
    const int firstColumn = 15 - (from - windowTop);
    for (int c = firstColumn; c > firstColumn - count; --c) {
        for (int g = 0; g < Groups; ++g) m[g][c] = Step(k, m[g][c], keys[g]);
    }
    for (int g = 0; g < Groups; ++g) {
        Transpose(m[g]);
        uint8_t* const* lines = last + g * kLanes;
        for (int i = 0; i < kHalf; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[i] - windowTop - 15), _mm256_castsi256_si128(m[g][i]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lines[i + kHalf] - windowTop - 15),
                             _mm256_extracti128_si256(m[g][i], 1));
        }
    }
}

template <int Groups>
NUVIX_AVX2 void RunSharedSteps(scramble::VectorLanes<Groups * kLanes>& lanes) {
    const int common = lanes.common;
    __m256i keys[Groups];
    for (int g = 0; g < Groups; ++g) {
        keys[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.keys + g * kLanes));
    }
    int done = 0;
    for (; done + 16 <= common; done += 16) RunWindow<Groups>(lanes.last, done, done, 16, keys);
    // The last steps shared: a window that reaches down to step common - 1
    // (inside every line, as common >= 16) and whose upper bytes, done
    // already, are stored back as they are.
    if (done < common) RunWindow<Groups>(lanes.last, common - 16, done, common - done, keys);
    for (int g = 0; g < Groups; ++g) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.keys + g * kLanes), keys[g]);
    }
}

template <int Groups>
bool UnscrambleGroups(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed) {
    scramble::VectorLanes<Groups * kLanes> lanes;
    if (!scramble::SetUpLanes(buffer, lines, count, seed, lanes)) return false;
    RunSharedSteps<Groups>(lanes);
    scramble::RunRests(lanes, count);
    return true;
}

}  // namespace

bool UnscrambleWide(uint8_t* buffer, const LineSpan* lines, int count, int32_t seed) {
    return count <= kLanes ? UnscrambleGroups<1>(buffer, lines, count, seed)
                           : UnscrambleGroups<2>(buffer, lines, count, seed);
}

#else

bool UnscrambleWide(uint8_t*, const LineSpan*, int, int32_t) { return false; }

#endif

}  // namespace nuvix
