// The line ends of a run of lines, found in one pass: the bytes are
// compared with a line feed sixty-four at a time (four 16-byte vectors)
// into a bit mask, and each end is then one bit of it. For a run of short
// lines that costs a compare per sixteen bytes and no search loop per line.
// Nothing at or past `fill` is read.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuvix {

class LineEndScan {
public:
    LineEndScan(const uint8_t* bytes, int from, int fill) : bytes_(bytes), window_(from), fill_(fill) {
        mask_ = window_ < fill_ ? WindowMask() : 0;
    }

    // Index just past the next line feed, or 0 when there is none before fill.
    int Next() {
        while (mask_ == 0) {
            window_ += kWindow;
            if (window_ >= fill_) return 0;
            mask_ = WindowMask();
        }
        const int bit = __builtin_ctzll(mask_);
        mask_ &= mask_ - 1;
        return window_ + bit + 1;
    }

private:
    static constexpr int kWindow = 64;

    // Bit k set when byte window_ + k is a line feed (only bytes before fill).
    uint64_t WindowMask() const {
        const uint8_t* at = bytes_ + window_;
#if defined(__SSE2__)
        if (fill_ - window_ >= kWindow) {
            const __m128i lineFeed = _mm_set1_epi8('\n');
            uint64_t mask = 0;
            for (int k = 0; k < kWindow / 16; ++k) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
                const auto hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeed)));
                mask |= static_cast<uint64_t>(hits) << (16 * k);
            }
            return mask;
        }
#endif
        const int n = fill_ - window_ < kWindow ? fill_ - window_ : kWindow;
        uint64_t mask = 0;
        for (int k = 0; k < n; ++k) mask |= static_cast<uint64_t>(at[k] == '\n') << k;
        return mask;
    }

    const uint8_t* const bytes_;
    int window_;
    const int fill_;
    uint64_t mask_;
};

}  // namespace nuvix
