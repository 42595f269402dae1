// The payload encodings are a wire format shared with the server: the worked
// byte sequences must come out exactly, every input must survive its
// encoder and decoder, and no call may write outside its buffer or window.
#include "protocol/PayloadEncodings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nuvix {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds upper-case pairs separated by single spaces, such as "0B 8A", and an empty string for n =
// 0. Tests compare these strings instead of vectors so that a failure prints readable bytes.
std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// A byte the escape encoder can never write: any change of a guard byte shows
// an out-of-window write.
constexpr uint8_t kGuard = 0x0A;

// Escape-encodes all of `in` into one large window at position 0.
Bytes Escape(const Bytes& in) {
    // An input byte becomes at most two output bytes, a marker and the byte itself. With eight
    // bytes to spare the window never cuts the input, which is why consumed must equal the whole
    // size.
    Bytes out(in.size() * 2 + 8, kGuard);
    int position = 0;
    const int consumed = EscapeEncode(out.data(), &position, static_cast<int>(out.size()), in.data(), 0,
                                      static_cast<int>(in.size()));
    EXPECT_EQ(static_cast<int>(in.size()), consumed);
    // The final position is also the encoded length, because encoding began at 0.
    out.resize(static_cast<size_t>(position));
    return out;
}

// Decodes with one guard byte behind the output. A decoder writes at most one byte per input byte,
// so in.size() bytes are always enough and the guard at that index has to survive.
Bytes Unescape(const Bytes& in) {
    Bytes out(in.size() + 1, kGuard);
    const int n = EscapeDecode(out.data(), 0, in.data(), 0, static_cast<int>(in.size()));
    EXPECT_LE(n, static_cast<int>(in.size()));
    EXPECT_EQ(kGuard, out[in.size()]);
    // The clamp keeps a negative result from turning into a huge size_t.
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

// Each started group of seven gains one byte for its high bits, so the length is n plus n / 7
// rounded up: 8 bytes give 8 + 14 / 7 = 10. The buffer has two more places, one for the closing
// NUL and one for a guard. 0xEE lies outside both ranges the packer can produce.
Bytes Pack(const Bytes& in) {
    const size_t expected = in.size() + (in.size() + 6) / 7;
    Bytes out(expected + 2, 0xEE);
    const int end = PackSevenBit(out.data(), 0, in.data(), 0, static_cast<int>(in.size()));
    EXPECT_EQ(static_cast<int>(expected), end);
    EXPECT_EQ(0, out[expected]) << "NUL after the packed text";
    EXPECT_EQ(0xEE, out[expected + 1]);
    // Drops the NUL and the guard. The NUL must not reach Unpack, which would read it as another
    // packed byte.
    out.resize(expected);
    return out;
}

// Unpacking never yields more bytes than it reads. Even a last group of one byte gives just one,
// so a single guard after in.size() bytes is enough.
Bytes Unpack(const Bytes& in) {
    Bytes out(in.size() + 1, 0xEE);
    const int n = UnpackSevenBit(out.data(), 0, in.data(), 0, static_cast<int>(in.size()));
    EXPECT_LE(n, static_cast<int>(in.size()));
    EXPECT_EQ(0xEE, out[in.size()]);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

Bytes Random(std::mt19937& rng, size_t n) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(byte(rng));
    return b;
}

// Mostly special bytes of both classes, NULs and the marker values, with a
// few ordinary bytes between them: the inputs that exercise the shifts.
Bytes SpecialHeavy(std::mt19937& rng, size_t n) {
    // 0x09 and 0x8F sit directly outside the special ranges 0x0A to 0x0E and 0x8A to 0x8E, so a
    // range test that is off by one at those ends shows up as a failed round trip.
    static const uint8_t pool[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x8A, 0x8B, 0x8C,
                                   0x8D, 0x8E, 0x00, 0x41, 0x80, 0xFF, 0x09, 0x8F};
    std::uniform_int_distribution<size_t> pick(0, sizeof pool - 1);
    Bytes b(n);
    for (auto& x : b) x = pool[pick(rng)];
    return b;
}

// ASSERT needs a function returning void, and it leaves only this helper. The calling test carries
// on after a failure here.
void ExpectNoLineBreaksOrNul(const Bytes& encoded) {
    for (uint8_t c : encoded) {
        ASSERT_TRUE(c != 0x0A && c != 0x0D && c != 0x00) << Hex(encoded);
    }
}

// Seven-bit values 0 to 63 map to 0x20 to 0x5F by adding 0x20, and 64 to 127 map to 0xA0 to 0xDF
// by adding 0x60. Any other byte cannot come from the packer.
void ExpectSevenBitRanges(const Bytes& packed) {
    for (uint8_t c : packed) {
        ASSERT_TRUE((c >= 0x20 && c <= 0x5F) || (c >= 0xA0 && c <= 0xDF)) << Hex(packed);
    }
}

// --- Worked examples --------------------------------------------------------

TEST(NumberEncoding, WorkedExamplesEncodeAndDecodeBack) {
    struct Row {
        uint32_t value;
        Bytes bytes;
        int flag;
    };
    // The bytes are stored lowest first with bit 0x20 forced on, and the flag records which had it
    // clear, the first byte in bit 3 and the last in bit 0. For 0x12345678 the bytes are 78 56 34
    // 12; 56 and 12 lack the bit, giving 4 + 1 = 5. The last two rows encode to identical bytes,
    // and only the flag tells them apart.
    const Row rows[] = {
        {0x12345678u, {0x78, 0x76, 0x34, 0x32}, 5},
        {1000u, {0xE8, 0x23, 0x20, 0x20}, 7},
        {0u, {0x20, 0x20, 0x20, 0x20}, 15},
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {0xDFDFDFDFu, {0xFF, 0xFF, 0xFF, 0xFF}, 15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        // Writing at position 2 leaves guards on both sides, and bytes 1 and 6 must keep 0xEE.
        uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(row.flag, EncodeNumber(out, 2, row.value));
        EXPECT_EQ(Hex(row.bytes), Hex(out + 2, 4));
        EXPECT_EQ(0xEE, out[1]);
        EXPECT_EQ(0xEE, out[6]);
        EXPECT_EQ(row.value, DecodeNumber(out, 2, static_cast<uint8_t>(row.flag)));
    }
}

TEST(EscapeEncoding, WorkedExamplesEncodeAndDecodeBack) {
    struct Row {
        Bytes input;
        Bytes output;
    };
    // Low specials, 0x0A to 0x0E, are written with 0x80 set. In mode 1 a first high special gets
    // the single shift 0x0B; if another follows with no low special between, that earlier marker
    // is rewritten to the locking shift 0x0C and mode 2 begins. In the last full row 8A 8B turns
    // 0B into 0C, and then 0A 0B does the same in the other direction.
    const Row rows[] = {
        {{0x41, 0x42, 0x0D, 0x0A, 0x43}, {0x41, 0x42, 0x8D, 0x8A, 0x43}},
        {{0x41, 0x0A, 0x8A, 0x00}, {0x41, 0x8A, 0x0B, 0x8A, 0x0E}},
        // Two high specials with only an ordinary byte between them share one
        // locking shift; the low special after them needs a single shift.
        {{0x8A, 0x41, 0x8B, 0x0A}, {0x0C, 0x8A, 0x41, 0x8B, 0x0B, 0x8A}},
        {{0x00}, {0x0E}},
        {{0x0E}, {0x8E}},
        {{0x8E}, {0x0B, 0x8E}},
        {{0x0B, 0x0C}, {0x8B, 0x8C}},
        // A low special back in mode 1 clears nothing it does not have to:
        // 8A then 0A then 8B: each high one gets its own single shift.
        {{0x8A, 0x0A, 0x8B}, {0x0B, 0x8A, 0x8A, 0x0B, 0x8B}},
        // NULs between two high specials do not break the pair.
        {{0x8A, 0x00, 0x8B}, {0x0C, 0x8A, 0x0E, 0x8B}},
        {{0x8A, 0x8B, 0x8C, 0x0A, 0x0B}, {0x0C, 0x8A, 0x8B, 0x8C, 0x0C, 0x8A, 0x8B}},
        {{}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.input));
        const Bytes encoded = Escape(row.input);
        EXPECT_EQ(Hex(row.output), Hex(encoded));
        // Decodes the expected bytes rather than the encoder's result, so the decoder is checked
        // independently of the encoder.
        EXPECT_EQ(Hex(row.input), Hex(Unescape(row.output)));
    }
}

TEST(EscapeEncoding, WorkedExampleWindowStopsOneShortOfItsEnd) {
    const Bytes input(10, 0x41);
    Bytes out(12, kGuard);
    int position = 0;
    // A new input byte is started only while the position is below start + length - 2, here 6. Six
    // plain bytes therefore fit; only a marker pair begun at position 5 could reach position 7.
    EXPECT_EQ(6, EscapeEncode(out.data(), &position, 8, input.data(), 0, 10));
    EXPECT_EQ(6, position);
    EXPECT_EQ("41 41 41 41 41 41 0A 0A 0A 0A 0A 0A", Hex(out));
}

TEST(SevenBitPacking, WorkedExamplesPackAndUnpackBack) {
    struct Row {
        Bytes input;
        Bytes output;
    };
    // In the third row C8 loses its high bit and becomes 48, which maps to A8. The bit goes into
    // the group's last byte as bit 0, so that byte is 1 + 0x20 = 0x21. In the row with 0x80 and
    // 0xFF, bits 0 and 6 make 0x41, which maps to 0xA1.
    const Row rows[] = {
        {{0x48, 0x69, 0x21}, {0xA8, 0xC9, 0x41, 0x20}},
        {{0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68},
         {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0x20, 0xC8, 0x20}},
        {{0xC8, 0x69, 0x00, 0x7F}, {0xA8, 0xC9, 0x20, 0xDF, 0x21}},
        // High bit k belongs to the k-th byte of the group.
        {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0xDF, 0xA1}},
        {{}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.input));
        EXPECT_EQ(Hex(row.output), Hex(Pack(row.input)));
        EXPECT_EQ(Hex(row.input), Hex(Unpack(row.output)));
    }
}

// --- Round trips ------------------------------------------------------------

TEST(PayloadEncodings, EveryByteValueSurvivesEachEncoding) {
    Bytes all(256);
    for (int v = 0; v < 256; ++v) all[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    EXPECT_EQ(Hex(all), Hex(Unescape(Escape(all))));
    EXPECT_EQ(Hex(all), Hex(Unpack(Pack(all))));
    // The order matters for the shift modes. Ascending values lock into mode 2 at the high
    // specials and stay there, while descending values lock into mode 2 first and must lock back
    // to mode 1 for the low specials.
    Bytes reversed(all.rbegin(), all.rend());
    EXPECT_EQ(Hex(reversed), Hex(Unescape(Escape(reversed))));
    EXPECT_EQ(Hex(reversed), Hex(Unpack(Pack(reversed))));

    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        const Bytes one{static_cast<uint8_t>(v)};
        const Bytes escaped = Escape(one);
        ExpectNoLineBreaksOrNul(escaped);
        EXPECT_EQ(Hex(one), Hex(Unescape(escaped)));
        const Bytes packed = Pack(one);
        ExpectSevenBitRanges(packed);
        EXPECT_EQ(Hex(one), Hex(Unpack(packed)));
        // Each byte value in every place of the number.
        for (int k = 0; k < 4; ++k) {
            const uint32_t value = static_cast<uint32_t>(v) << (8 * k) | 0x01010101u;
            uint8_t out[4];
            const int flag = EncodeNumber(out, 0, value);
            // Bit 0x20 is set in every encoded byte, so none can be a NUL or a line break.
            for (uint8_t c : out) EXPECT_TRUE(c & 0x20);
            EXPECT_EQ(value, DecodeNumber(out, 0, static_cast<uint8_t>(flag)));
        }
    }
}

TEST(PayloadEncodings, RandomBuffersSurviveAndStayPrintable) {
    std::vector<size_t> sizes;
    // Consecutive sizes cover every remainder of a group of seven and the short tails left by 16-
    // and 32-byte blocks.
    for (size_t n = 0; n <= 64; ++n) sizes.push_back(n);
    for (size_t n : {127u, 128u, 129u, 1000u, 1012u, 4093u, 65536u}) sizes.push_back(n);
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        for (size_t n : sizes) {
            if (n > 4096 && seed > 3) continue;
            SCOPED_TRACE(testing::Message() << "seed " << seed << " size " << n);
            // The elements of a braced list are evaluated left to right, so a seed always yields
            // the same two inputs and the same number after them.
            for (const Bytes& input : {Random(rng, n), SpecialHeavy(rng, n)}) {
                const Bytes escaped = Escape(input);
                ExpectNoLineBreaksOrNul(escaped);
                ASSERT_EQ(input, Unescape(escaped));
                const Bytes packed = Pack(input);
                ExpectSevenBitRanges(packed);
                ASSERT_EQ(input, Unpack(packed));
            }
            const uint32_t value = static_cast<uint32_t>(rng());
            uint8_t number[4];
            const int flag = EncodeNumber(number, 0, value);
            ASSERT_GE(flag, 0);
            ASSERT_LE(flag, 15);
            // Random bits in the upper half of the flag must not change the result, since the
            // decoder uses only the low four.
            ASSERT_EQ(value, DecodeNumber(number, 0, static_cast<uint8_t>(flag | (rng() & 0xF0))));
        }
    }
}

TEST(PayloadEncodings, PositionsAndStartsAreHonoured) {
    std::mt19937 rng(7);
    const Bytes input = SpecialHeavy(rng, 50);
    const int inStart = 9;
    const int count = 30;
    const Bytes slice(input.begin() + inStart, input.begin() + inStart + count);

    // Escape: output lands at the window position, input is read from inStart.
    Bytes escaped(200, kGuard);
    // The window of 150 is counted from this position, not from the start of the buffer. Thirty
    // input bytes need at most 60, so all of them are taken.
    int position = 17;
    ASSERT_EQ(count, EscapeEncode(escaped.data(), &position, 150, input.data(), inStart, count));
    EXPECT_TRUE(std::all_of(escaped.begin(), escaped.begin() + 17, [](uint8_t c) { return c == kGuard; }));
    Bytes decoded(100, 0xEE);
    // The return values differ in meaning: the escape encoder gives the input bytes consumed and
    // advances the position, while the decoder gives the number of bytes written, not an end
    // position.
    ASSERT_EQ(count, EscapeDecode(decoded.data(), 5, escaped.data(), 17, position - 17));
    EXPECT_EQ(Hex(slice), Hex(decoded.data() + 5, count));
    EXPECT_EQ(0xEE, decoded[4]);
    EXPECT_EQ(0xEE, decoded[5 + count]);

    // Packing: the result is the NUL's position, counted from the buffer.
    Bytes packed(100, 0xEE);
    const int end = PackSevenBit(packed.data(), 11, input.data(), inStart, count);
    ASSERT_EQ(11 + count + (count + 6) / 7, end);
    EXPECT_EQ(0, packed[static_cast<size_t>(end)]);
    EXPECT_EQ(0xEE, packed[10]);
    Bytes unpacked(100, 0xEE);
    // end - 11 is the packed length without the NUL: 30 bytes in five groups make 35, so end is
    // 46.
    ASSERT_EQ(count, UnpackSevenBit(unpacked.data(), 3, packed.data(), 11, end - 11));
    EXPECT_EQ(Hex(slice), Hex(unpacked.data() + 3, count));
    EXPECT_EQ(0xEE, unpacked[2]);
    EXPECT_EQ(0xEE, unpacked[3 + count]);
}

// --- The escape window --------------------------------------------------------

TEST(EscapeEncoding, NeverWritesOutsideItsWindow) {
    constexpr int kStart = 5;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        // With 64 input bytes and windows of at most 40, the window is what stops the encoder in
        // every case.
        const Bytes input = SpecialHeavy(rng, 64);
        for (int length = 0; length <= 40; ++length) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " window " << length);
            Bytes out(kStart + 40 + 16, kGuard);
            int position = kStart;
            const int consumed = EscapeEncode(out.data(), &position, length, input.data(), 0, 64);
            const int written = position - kStart;
            if (length <= 2) {
                EXPECT_EQ(0, consumed);
                EXPECT_EQ(0, written);
            } else {
                // The last input byte starts at offset length - 3 at the latest. Alone it brings
                // the output to length - 2 bytes, and with a marker to length - 1, so these are
                // the two possible totals here.
                EXPECT_GT(consumed, 0);
                EXPECT_LE(written, length - 1);
                EXPECT_GE(written, std::min(length - 2, 64));
            }
            for (size_t i = 0; i < out.size(); ++i) {
                const bool inside = static_cast<int>(i) >= kStart && static_cast<int>(i) < kStart + written;
                if (!inside) {
                    ASSERT_EQ(kGuard, out[i]) << "byte " << i << " of " << Hex(out);
                }
            }
            const Bytes piece(out.begin() + kStart, out.begin() + kStart + written);
            ExpectNoLineBreaksOrNul(piece);
            // Whatever was written must decode to exactly the consumed prefix. This fails if a
            // marker is left without its byte or if the count disagrees with the output.
            EXPECT_EQ(Hex(input.data(), static_cast<size_t>(consumed)), Hex(Unescape(piece)));
        }
    }
}

TEST(EscapeEncoding, AnEscapePairIsNotSplitAtTheWindowEnd) {
    for (int length = 3; length <= 40; ++length) {
        SCOPED_TRACE(length);
        // length - 3 ordinary bytes, then a special that needs a marker.
        Bytes input(static_cast<size_t>(length - 3), 0x41);
        input.push_back(0x8A);
        input.push_back(0x41);
        Bytes out(static_cast<size_t>(length) + 4, kGuard);
        int position = 0;
        // For length 8, five plain bytes bring the position to 5, still below the limit of 6. The
        // special then writes 0B at 5 and 8A at 6, ending at position 7 with six bytes consumed.
        // The byte at index 7 stays untouched.
        EXPECT_EQ(length - 2, EscapeEncode(out.data(), &position, length, input.data(), 0,
                                           static_cast<int>(input.size())));
        EXPECT_EQ(length - 1, position);
        EXPECT_EQ("0B 8A", Hex(out.data() + length - 3, 2));
        EXPECT_EQ(kGuard, out[static_cast<size_t>(length - 1)]);
    }
}

TEST(EscapeEncoding, ResumingFromTheConsumedCountReproducesTheInput) {
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::mt19937 rng(seed);
        for (const Bytes& input : {SpecialHeavy(rng, 700), Random(rng, 700)}) {
            // Three is the smallest window that takes a byte. With two or less nothing would be
            // consumed and the loop could not advance, which is what the assertion on consumed
            // guards.
            for (int length : {3, 4, 5, 8, 13, 40, 1012}) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " window " << length);
                Bytes joined;
                int offset = 0;
                int pieces = 0;
                while (offset < static_cast<int>(input.size())) {
                    Bytes line(static_cast<size_t>(length) + 4, kGuard);
                    int position = 2;  // room for a header, as a block line has
                    const int consumed = EscapeEncode(line.data(), &position, length, input.data(), offset,
                                                      static_cast<int>(input.size()) - offset);
                    ASSERT_GT(consumed, 0);
                    ASSERT_LE(position - 2, length - 1);
                    // Each piece decodes on its own: every call starts in mode 1.
                    const Bytes piece = Unescape(Bytes(line.begin() + 2, line.begin() + position));
                    ASSERT_EQ(static_cast<size_t>(consumed), piece.size());
                    joined.insert(joined.end(), piece.begin(), piece.end());
                    offset += consumed;
                    ++pieces;
                }
                EXPECT_EQ(input, joined);
                // Windows up to 40 cannot hold 700 bytes, so several pieces are required. A window
                // of 1012 may take the input in one piece or need more, depending on how many
                // markers it contains.
                EXPECT_GT(pieces, length < 1012 ? 1 : 0);
            }
        }
    }
}

// --- Edge cases of the decoders and of empty input -------------------------

TEST(EscapeDecoding, MarkersOnInputNoEncoderProduces) {
    struct Row {
        Bytes input;
        Bytes output;
    };
    // A high special such as 8A decodes to 0A in mode 1 but stays 8A in mode 2. After a single
    // shift the roles change: mode 1 takes the next byte unchanged, and mode 2 clears its top bit.
    // 8F and 89 lie outside the special range and pass through as they are.
    const Row rows[] = {
        {{0x0B}, {0x00}},              // trailing single shift with nothing after it
        {{0x41, 0x0B}, {0x41, 0x00}},  //
        {{0x0C}, {}},                  // a locking shift writes nothing
        {{0x0C, 0x41, 0x8A}, {0x41, 0x8A}},
        {{0x0C, 0x0C, 0x8A}, {0x0A}},  // two locking shifts restore mode 1
        {{0x0C, 0x0B, 0x8A}, {0x0A}},  // single shift in mode 2 clears bit 0x80
        {{0x0C, 0x0B, 0xFF}, {0x7F}},
        {{0x0B, 0xFF}, {0xFF}},
        {{0x0B, 0x0B}, {0x0B}},  // the shifted byte is taken as it is
        {{0x0B, 0x0E}, {0x0E}},
        {{0x0E, 0x0E}, {0x00, 0x00}},
        {{0x8F, 0x89}, {0x8F, 0x89}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.input));
        EXPECT_EQ(Hex(row.output), Hex(Unescape(row.input)));
    }
}

TEST(SevenBitUnpacking, ALastGroupOfOneByteIsItsOwnHighBitsByte) {
    EXPECT_EQ("A1", Hex(Unpack({0x41})));  // 0x41 - 0x20 = 0x21, its bit 0 sets the high bit
    EXPECT_EQ("20", Hex(Unpack({0x40})));
    EXPECT_EQ("FF", Hex(Unpack({0xDF})));  // 0xDF - 0x60 = 0x7F, bit 0 set: 0x7F + 0x80
    // After a full group.
    const Bytes seven{1, 2, 3, 4, 5, 6, 0x87};
    // Groups are found by counting eight bytes from the start, not by a separator. The full group
    // fills indexes 0 to 7, so the byte appended at index 8 forms a group by itself.
    Bytes packed = Pack(seven);
    ASSERT_EQ(8u, packed.size());
    packed.push_back(0x41);
    Bytes expected = seven;
    expected.push_back(0xA1);
    EXPECT_EQ(Hex(expected), Hex(Unpack(packed)));
}

// Using OR in place of the addition would give 9F for the first case and E0 for the second, so
// these inputs tell the two apart. Encoder output cannot, because there the unmapped byte is
// always below 0x80.
TEST(SevenBitUnpacking, BytesOutsideThePackedRangesWrapModulo256) {
    // Unmapping and the added high bit are byte arithmetic: no clamping, no OR.
    EXPECT_EQ("1F", Hex(Unpack({0xFF})));        // 0xFF - 0x60 = 0x9F, + 0x80 = 0x1F
    EXPECT_EQ("60", Hex(Unpack({0x00, 0x21})));  // 0x00 - 0x20 = 0xE0, + 0x80 = 0x60
    EXPECT_EQ("E0", Hex(Unpack({0x00, 0x20})));
}

TEST(SevenBitPacking, OutputLengthGrowsByOnePerStartedGroup) {
    // The pairs surround the group boundaries: seven bytes still need one high-bits byte, and the
    // eighth starts a second group and adds two bytes at once.
    const std::pair<int, int> sizes[] = {{0, 0}, {1, 2}, {6, 7}, {7, 8}, {8, 10}, {14, 16}, {15, 18}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.first);
        EXPECT_EQ(static_cast<size_t>(size.second), Pack(Bytes(static_cast<size_t>(size.first), 0x99)).size());
    }
}

TEST(NumberDecoding, IgnoresTheHighHalfOfTheFlagByte) {
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        const Bytes four = Random(rng, 4);
        const uint8_t low = static_cast<uint8_t>(rng() & 0x0F);
        // The result with a clear upper half is the reference for the other fifteen upper halves.
        // Random bytes serve as input, so it also holds for bytes no encoder wrote.
        const uint32_t reference = DecodeNumber(four.data(), 0, low);
        for (int high = 1; high < 16; ++high) {
            ASSERT_EQ(reference, DecodeNumber(four.data(), 0, static_cast<uint8_t>(high << 4 | low)));
        }
    }
    const uint8_t four[] = {0x78, 0x76, 0x34, 0x32};
    EXPECT_EQ(DecodeNumber(four, 0, 0xFF), DecodeNumber(four, 0, 0x0F));
    EXPECT_EQ(0x12345678u, DecodeNumber(four, 0, 0xF5));
}

TEST(PayloadEncodings, CountsOfZeroOrLessProduceNothing) {
    const Bytes input(8, 0x0A);
    for (int count : {0, -1, -1000, INT_MIN}) {
        SCOPED_TRACE(count);
        Bytes out(16, kGuard);
        int position = 4;
        EXPECT_EQ(0, EscapeEncode(out.data(), &position, 12, input.data(), 0, count));
        EXPECT_EQ(4, position);
        EXPECT_EQ(0, EscapeDecode(out.data(), 4, input.data(), 0, count));
        EXPECT_EQ(0, UnpackSevenBit(out.data(), 4, input.data(), 0, count));
        EXPECT_EQ(Bytes(16, kGuard), out);

        // Packing is the exception: even with nothing to pack it writes the closing NUL at the
        // given position and returns that position. The guard is then put back so that the
        // comparison below covers the entire buffer.
        EXPECT_EQ(4, PackSevenBit(out.data(), 4, input.data(), 0, count));
        EXPECT_EQ(0, out[4]);
        out[4] = kGuard;
        EXPECT_EQ(Bytes(16, kGuard), out);
    }
    // Windows of two bytes or less, including negative lengths, take nothing.
    for (int length : {2, 1, 0, -1, -100, INT_MIN}) {
        SCOPED_TRACE(length);
        Bytes out(16, kGuard);
        int position = 4;
        EXPECT_EQ(0, EscapeEncode(out.data(), &position, length, input.data(), 0, 8));
        EXPECT_EQ(4, position);
        EXPECT_EQ(Bytes(16, kGuard), out);
    }
}

TEST(PayloadDecoders, ArbitraryInputNeverWritesMoreThanItReads) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 rng(seed);
        for (size_t n = 0; n <= 40; ++n) {
            // Odd seeds give uniform bytes and even seeds give dense markers, so the decoders also
            // meet cut shifts, stray locks and packed bytes outside the mapped ranges.
            const Bytes input = (seed % 2) ? Random(rng, n) : SpecialHeavy(rng, n);
            SCOPED_TRACE(Hex(input));
            Unescape(input);  // both check the guard after n bytes
            Unpack(input);
        }
    }
}

}  // namespace
}  // namespace nuvix
