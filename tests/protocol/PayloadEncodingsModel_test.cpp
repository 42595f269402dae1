// The encodings against byte-at-a-time models of their rules, on inputs
// that mix the byte classes in every proportion and at every alignment. The
// library's block and word loops must give the same output bytes, the same
// counts and positions, and leave every byte outside what the model writes
// untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "protocol/EscapeDecodeWide.h"
#include "protocol/PayloadEncodings.h"

namespace {

// Every escape decoder this machine runs: the one EscapeDecode picks, and
// each of its loops by name (the thirty-two-byte one only where the
// processor has AVX2).
struct Decoder {
    const char* name;
    int (*decode)(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count);
};

std::vector<Decoder> Decoders() {
    std::vector<Decoder> decoders{{"EscapeDecode", nuvix::EscapeDecode},
                                  {"EscapeDecodeSixteen", nuvix::EscapeDecodeSixteen}};
    if (nuvix::WideEscapeDecodeAvailable()) {
        decoders.push_back({"EscapeDecodeThirtyTwo", nuvix::EscapeDecodeThirtyTwo});
    }
    return decoders;
}

bool Low(uint8_t b) { return b >= 10 && b <= 14; }
bool High(uint8_t b) { return b >= 138 && b <= 142; }

int ModelEncode(uint8_t* out, int* windowPosition, int windowLength, const uint8_t* in, int inStart, int count) {
    int p = *windowPosition;
    long long wide = static_cast<long long>(p) + windowLength - 2;
    if (wide > INT_MAX - 1) wide = INT_MAX - 1;
    const int limit = static_cast<int>(wide);
    int mode = 1;
    int pending = -1;
    int consumed = 0;
    while (consumed < count && p < limit) {
        uint8_t g = in[inStart + consumed++];
        int cls = Low(g) ? 1 : High(g) ? 2 : 0;
        if (cls == 1) g = static_cast<uint8_t>(g | 0x80);
        if (g == 0) {
            g = 14;
        } else if (cls != 0) {
            if (cls == mode) {
                pending = -1;
            } else if (pending < 0) {
                pending = p;
                out[p++] = 11;
            } else {
                out[pending] = 12;
                mode = cls;
                pending = -1;
            }
        }
        out[p++] = g;
    }
    *windowPosition = p;
    return consumed;
}

int ModelDecode(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    int n = 0;
    int mode = 1;
    for (int i = 0; i < count; ++i) {
        const uint8_t c = in[inStart + i];
        if (c == 14) {
            out[outPosition + n++] = 0;
        } else if (c == 11) {
            const uint8_t e = i + 1 < count ? in[inStart + ++i] : 0;
            out[outPosition + n++] = mode == 2 ? static_cast<uint8_t>(e & 0x7F) : e;
        } else if (c == 12) {
            mode = 3 - mode;
        } else {
            out[outPosition + n++] = (mode == 1 && High(c)) ? static_cast<uint8_t>(c & 0x7F) : c;
        }
    }
    return n;
}

uint8_t Map(uint8_t v) { return static_cast<uint8_t>(v < 64 ? v + 0x20 : v + 0x60); }
uint8_t Unmap(uint8_t c) { return static_cast<uint8_t>(c >= 0x80 ? c - 0x60 : c - 0x20); }

int ModelPack(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    int p = outPosition;
    for (int g = 0; g < count; g += 7) {
        uint8_t high = 0;
        for (int k = 0; k < 7 && g + k < count; ++k) {
            const uint8_t b = in[inStart + g + k];
            if (b & 0x80) high = static_cast<uint8_t>(high | (1 << k));
            out[p++] = Map(b & 0x7F);
        }
        out[p++] = Map(high);
    }
    out[p] = 0;
    return p;
}

int ModelUnpack(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    int n = 0;
    for (int g = 0; g < count; g += 8) {
        const int size = count - g < 8 ? count - g : 8;
        const uint8_t high = Unmap(in[inStart + g + size - 1]);
        const int data = size == 1 ? 1 : size - 1;
        for (int k = 0; k < data; ++k) {
            const uint8_t c = Unmap(in[inStart + g + k]);
            out[outPosition + n++] = static_cast<uint8_t>(c + ((high >> k) & 1 ? 0x80 : 0));
        }
    }
    return n;
}

// Bytes drawn from a mix: mostly plain text, or dense with the specials,
// markers and NUL, or uniformly random.
std::vector<uint8_t> Draw(std::mt19937& rng, int size) {
    static const uint8_t kSpecials[] = {0, 10, 11, 12, 13, 14, 138, 139, 140, 141, 142, 0x7F, 0x80, 0xFF};
    const int density = static_cast<int>(rng() % 4);  // 0: none ... 3: uniform bytes
    std::vector<uint8_t> b(static_cast<size_t>(size));
    for (auto& x : b) {
        const unsigned r = rng();
        if (density == 3) {
            x = static_cast<uint8_t>(r >> 8);
        } else if (density > 0 && r % 64 < static_cast<unsigned>(density * density * 4)) {
            x = kSpecials[(r >> 8) % sizeof kSpecials];
        } else {
            x = static_cast<uint8_t>(' ' + (r >> 8) % 90);
        }
    }
    return b;
}

constexpr uint8_t kSentinel = 0xA5;

TEST(PayloadEncodingsModel, BlockLoopsMatchTheByteRulesExactly) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        const int size = static_cast<int>(rng() % (round % 10 == 0 ? 600 : 70));
        const int start = static_cast<int>(rng() % 5);
        const std::vector<uint8_t> input = Draw(rng, size + start);
        SCOPED_TRACE(::testing::Message() << "round " << round << " size " << size);

        // Escape encoding into a window, often one that cuts the input.
        const int position = static_cast<int>(rng() % 4);
        const int window = rng() % 3 == 0 ? 2 + static_cast<int>(rng() % (2 * size + 4)) : 2 * size + 2;
        std::vector<uint8_t> a(static_cast<size_t>(position + window + 8), kSentinel);
        std::vector<uint8_t> b = a;
        int pa = position;
        int pb = position;
        ASSERT_EQ(nuvix::EscapeEncode(a.data(), &pa, window, input.data(), start, size),
                  ModelEncode(b.data(), &pb, window, input.data(), start, size));
        ASSERT_EQ(pa, pb);
        ASSERT_EQ(a, b);

        // Decoding arbitrary bytes, by every decoder.
        std::vector<uint8_t> db(static_cast<size_t>(size + 8), kSentinel);
        const int modelWritten = ModelDecode(db.data(), 3, input.data(), start, size);
        for (const Decoder& decoder : Decoders()) {
            std::vector<uint8_t> da(db.size(), kSentinel);
            ASSERT_EQ(decoder.decode(da.data(), 3, input.data(), start, size), modelWritten) << decoder.name;
            ASSERT_EQ(da, db) << decoder.name;
        }

        // Seven-bit packing and unpacking of arbitrary bytes.
        std::vector<uint8_t> ka(static_cast<size_t>(size + size / 7 + 8), kSentinel);
        std::vector<uint8_t> kb = ka;
        ASSERT_EQ(nuvix::PackSevenBit(ka.data(), 2, input.data(), start, size),
                  ModelPack(kb.data(), 2, input.data(), start, size));
        ASSERT_EQ(ka, kb);
        std::vector<uint8_t> ua(static_cast<size_t>(size + 8), kSentinel);
        std::vector<uint8_t> ub = ua;
        ASSERT_EQ(nuvix::UnpackSevenBit(ua.data(), 1, input.data(), start, size),
                  ModelUnpack(ub.data(), 1, input.data(), start, size));
        ASSERT_EQ(ua, ub);
    }
}

// The decoder's vector loops write runs between markers in blocks of 16 or
// 32, the last one overlapping bytes already written, a block with one
// single shift in one piece (its escaped byte in the shift's place, the
// byte behind the block last), and a payload's last bytes as the block that
// ends at its end. Every marker (and CR, which
// shares their range) at every position of runs of every length up to
// beyond two wide blocks, two markers from next to each other to far apart,
// in both modes, with the input and the output at every alignment; with run
// 0 the input ends in the marker (a cut single shift), and every decoder
// must give the byte rules' bytes and touch nothing else.
TEST(PayloadEncodingsModel, DecoderMatchesTheByteRulesAroundEveryMarker) {
    static const uint8_t kMarkers[] = {11, 12, 13, 14};
    static const uint8_t kFill[] = {'a', 138, 142, 0x8F, 0xFF};
    const std::vector<Decoder> decoders = Decoders();
    for (const uint8_t marker : kMarkers) {
        for (const uint8_t fill : kFill) {
            for (int lockFirst = 0; lockFirst < 2; ++lockFirst) {
                for (int run = 0; run < 72; ++run) {
                    for (int step = 0; step < 84; step += (run < 40 ? 1 : 5)) {
                        // [12 if mode 2] fill x run, marker, fill x gap, marker, fill x run
                        const int shift = step % 32;
                        const size_t gap = static_cast<size_t>(step);
                        std::vector<uint8_t> input(static_cast<size_t>(shift), 'x');
                        if (lockFirst != 0) input.push_back(12);
                        input.insert(input.end(), static_cast<size_t>(run), fill);
                        input.push_back(marker);
                        input.insert(input.end(), gap, fill);
                        input.push_back(marker);
                        input.insert(input.end(), static_cast<size_t>(run), fill);
                        const int size = static_cast<int>(input.size()) - shift;
                        const int outAt = (shift * 7) % 32;
                        std::vector<uint8_t> db(static_cast<size_t>(outAt + size + 8), kSentinel);
                        const int modelWritten = ModelDecode(db.data(), outAt, input.data(), shift, size);
                        SCOPED_TRACE(::testing::Message() << "marker " << int{marker} << " fill " << int{fill}
                                                          << " run " << run << " gap " << gap << " shift " << shift);
                        for (const Decoder& decoder : decoders) {
                            std::vector<uint8_t> da(db.size(), kSentinel);
                            ASSERT_EQ(decoder.decode(da.data(), outAt, input.data(), shift, size), modelWritten)
                                << decoder.name;
                            ASSERT_EQ(da, db) << decoder.name;
                        }
                    }
                }
            }
        }
    }
}

// Encoded text with specials every few dozen bytes, decoded from and to
// every alignment by every decoder, gives back the text.
TEST(PayloadEncodingsModel, EncodedTextDecodesAtEveryAlignment) {
    std::mt19937 rng(11);
    static const uint8_t kRare[] = {10, 13, 0, 138, 140, 142, 11, 12, 14};
    for (int round = 0; round < 200; ++round) {
        const int size = 1 + static_cast<int>(rng() % 1500);
        const unsigned every = 4 + rng() % 80;
        std::vector<uint8_t> text(static_cast<size_t>(size));
        for (auto& b : text) {
            const unsigned r = rng();
            b = r % every == 0 ? kRare[(r >> 8) % sizeof kRare] : static_cast<uint8_t>('a' + (r >> 8) % 26);
        }
        std::vector<uint8_t> encoded(static_cast<size_t>(2 * size + 2));
        int position = 0;
        ASSERT_EQ(size, nuvix::EscapeEncode(encoded.data(), &position, static_cast<int>(encoded.size()), text.data(),
                                            0, size));
        for (int align = 0; align < 32; ++align) {
            std::vector<uint8_t> shifted(static_cast<size_t>(align), 'x');
            shifted.insert(shifted.end(), encoded.begin(), encoded.begin() + position);
            const int outAt = 31 - align;
            for (const Decoder& decoder : Decoders()) {
                std::vector<uint8_t> decoded(static_cast<size_t>(outAt + size + 4), kSentinel);
                ASSERT_EQ(size, decoder.decode(decoded.data(), outAt, shifted.data(), align, position)) << decoder.name;
                ASSERT_TRUE(std::equal(text.begin(), text.end(), decoded.begin() + outAt))
                    << decoder.name << " round " << round << " align " << align;
                for (size_t k = static_cast<size_t>(outAt + size); k < decoded.size(); ++k) {
                    ASSERT_EQ(kSentinel, decoded[k]) << decoder.name;
                }
                for (int k = 0; k < outAt; ++k) ASSERT_EQ(kSentinel, decoded[static_cast<size_t>(k)]) << decoder.name;
            }
        }
    }
}

}  // namespace
