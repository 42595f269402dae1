// The link offers the seven-bit packing and the escape encoding to the
// application in slots 12 to 15. Applications reach them by slot position,
// so these tests call through the raw table of a created link.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "api/CNuvix15SELink.h"
#include "api/Nuvix15SE.h"

namespace {

using EncodeFn = int (*)(INuvix15SELink*, char*, int, const unsigned char*, int);
using DecodeFn = int (*)(INuvix15SELink*, unsigned char*, int, const char*, int);
using VoidFn = void (*)(INuvix15SELink*);

// Treats the link as the address of its function table, the way a caller that knows only slot
// positions does. F must be the exact function pointer type for the slot, since nothing here
// checks it, and the link itself is passed as the first argument.
template <typename F>
F Slot(INuvix15SELink* link, int slot) {
    // The first pointer stored in the object is the table's address, and each entry is one pointer
    // wide, so slot 12 is the thirteenth entry.
    void* entry = (*reinterpret_cast<void* const* const*>(link))[slot];
    // The entry is copied byte by byte because C++ does not promise a cast from an object pointer
    // to a function pointer.
    F f;
    std::memcpy(&f, &entry, sizeof f);
    return f;
}

constexpr char kGuard = 0x0A;  // never written by the escape encoder

class EncodingSlots : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateNuvix15SELink(&link)); }
    // Slot 1 is Release. It gives back the reference that creation handed to the fixture.
    void TearDown() override { Slot<VoidFn>(link, 1)(link); }
    // The connection object is made on first need, so a non-null result after a slot call shows
    // that the call went through it.
    bool HasConnection() const { return static_cast<nuvix::CNuvix15SELink*>(link)->ConnectionForTesting() != nullptr; }

    int EncodePacked(char* out, int ignored, const unsigned char* data, int length) {
        return Slot<EncodeFn>(link, 12)(link, out, ignored, data, length);
    }
    int DecodePacked(unsigned char* out, int ignored, const char* text, int length) {
        return Slot<DecodeFn>(link, 13)(link, out, ignored, text, length);
    }
    // Start is the index in out where the first encoded byte goes. The result counts input bytes
    // consumed, not output bytes written, so the two can differ.
    int EncodeEscaped(char* out, int start, const unsigned char* data, int length) {
        return Slot<EncodeFn>(link, 14)(link, out, start, data, length);
    }
    int DecodeEscaped(unsigned char* out, int ignored, const char* text, int length) {
        return Slot<DecodeFn>(link, 15)(link, out, ignored, text, length);
    }

    INuvix15SELink* link = nullptr;
};

TEST_F(EncodingSlots, PackedTextIsTerminatedAndDecodesBack) {
    const unsigned char data[] = {0xC8, 0x69, 0x00, 0x7F};
    char packed[8];
    std::memset(packed, 'z', sizeof packed);
    // Four bytes are 32 bits, which need five groups of seven, hence 5. The count leaves out the
    // terminator, and the odd third argument must have no effect.
    ASSERT_EQ(5, EncodePacked(packed, 12345, data, 4));
    EXPECT_TRUE(HasConnection());
    EXPECT_EQ(0, std::memcmp(packed, "\xA8\xC9\x20\xDF\x21", 6));  // with its terminator
    EXPECT_EQ('z', packed[6]);

    unsigned char decoded[8];
    std::memset(decoded, 0xEE, sizeof decoded);
    ASSERT_EQ(4, DecodePacked(decoded, -7, packed, 5));
    EXPECT_EQ(0, std::memcmp(decoded, data, 4));
    EXPECT_EQ(0xEE, decoded[4]);

    // An empty input still gets its terminator.
    EXPECT_EQ(0, EncodePacked(packed, 0, data, 0));
    EXPECT_EQ(0, packed[0]);
}

TEST_F(EncodingSlots, EscapedTextDecodesBackWithoutTerminator) {
    const unsigned char data[] = {0x41, 0x0A, 0x8A, 0x00};
    char escaped[16];
    std::memset(escaped, kGuard, sizeof escaped);
    // The five output bytes fill indexes 3 to 7, so the guards at 2 and 8 show that nothing was
    // written on either side.
    ASSERT_EQ(4, EncodeEscaped(escaped, 3, data, 4));
    EXPECT_TRUE(HasConnection());
    EXPECT_EQ(0, std::memcmp(escaped + 3, "\x41\x8A\x0B\x8A\x0E", 5));
    EXPECT_EQ(kGuard, escaped[2]);
    EXPECT_EQ(kGuard, escaped[8]);  // no terminator

    unsigned char decoded[8];
    std::memset(decoded, 0xEE, sizeof decoded);
    ASSERT_EQ(4, DecodeEscaped(decoded, 99, escaped + 3, 5));
    EXPECT_EQ(0, std::memcmp(decoded, data, 4));
    EXPECT_EQ(0xEE, decoded[4]);
}

TEST_F(EncodingSlots, EscapeWindowEndsAt1012) {
    // Ordinary bytes take one output byte each; specials of the other class
    // take two, so both shapes of the window's end are covered.
    const std::vector<unsigned char> plain(3000, 'a');
    std::vector<unsigned char> specials;
    for (int i = 0; i < 3000; ++i) specials.push_back(i % 3 == 0 ? 0x8A : (i % 3 == 1 ? 0x0D : 0x41));

    for (int start : {0, 1, 5, 500, 1000, 1007, 1008, 1009}) {
        // The cast gives both pointers the same type, without which the braced list has no single
        // element type to deduce.
        for (const std::vector<unsigned char>* data : {&plain, static_cast<const std::vector<unsigned char>*>(&specials)}) {
            SCOPED_TRACE(testing::Message() << "start " << start << (data == &plain ? " plain" : " specials"));
            std::vector<char> out(1100, kGuard);
            const int consumed = EncodeEscaped(out.data(), start, data->data(), static_cast<int>(data->size()));
            ASSERT_GT(consumed, 0);
            ASSERT_LT(consumed, static_cast<int>(data->size()));
            for (int i = 0; i < start; ++i) ASSERT_EQ(kGuard, out[static_cast<size_t>(i)]) << i;
            // Index 1010 is left out because a two-byte escape that starts at 1009 may still end
            // there. Nothing may reach 1011.
            for (size_t i = 1011; i < out.size(); ++i) ASSERT_EQ(kGuard, out[i]) << i;
            if (data == &plain) {
                // Plain bytes stop after index 1009: start 1000 consumes 10 bytes and start 1009
                // consumes one.
                EXPECT_EQ(1010 - start, consumed);
                EXPECT_EQ('a', out[1009]);
                EXPECT_EQ(kGuard, out[1010]);
            }
            // Everything written decodes to exactly the consumed prefix.
            size_t end = 1011;
            while (end > static_cast<size_t>(start) && out[end - 1] == kGuard) --end;
            // Trimming trailing guards finds the true end of the output only because the encoder
            // never writes the guard value.
            std::vector<unsigned char> decoded(end - static_cast<size_t>(start) + 1, 0xEE);
            ASSERT_EQ(consumed, DecodeEscaped(decoded.data(), 0, out.data() + start,
                                              static_cast<int>(end) - start));
            EXPECT_EQ(0, std::memcmp(decoded.data(), data->data(), static_cast<size_t>(consumed)));
        }
    }
}

TEST_F(EncodingSlots, NoRoomLeftConsumesNothing) {
    const unsigned char data[] = {0x41, 0x42};
    std::vector<char> out(2100, kGuard);
    for (int start : {1010, 1011, 1012, 1013, 2000, -1, -1000}) {
        SCOPED_TRACE(start);
        // The base lies 1000 bytes into the vector, so a stray write at a negative start, down to
        // -1000, would land inside it and fail the comparison below. Start 1010 is the first with
        // no room even for a plain byte.
        EXPECT_EQ(0, EncodeEscaped(out.data() + 1000, start, data, 2));
        EXPECT_EQ(std::vector<char>(2100, kGuard), out);
    }
    // Even calls that consume nothing create the connection object.
    EXPECT_TRUE(HasConnection());
}

TEST_F(EncodingSlots, CountsOfZeroOrLessProduceNothing) {
    const unsigned char data[] = {0x41};
    char out[4] = {kGuard, kGuard, kGuard, kGuard};
    unsigned char bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, EncodeEscaped(out, 0, data, 0));
    EXPECT_EQ(0, EncodeEscaped(out, 0, data, -5));
    EXPECT_EQ(0, DecodeEscaped(bytes, 0, "A", -1));
    EXPECT_EQ(0, DecodePacked(bytes, 0, "A", 0));
    EXPECT_EQ(0, std::memcmp(out, "\x0A\x0A\x0A\x0A", 4));
    EXPECT_EQ(0xEE, bytes[0]);
    // This comes after the check of out because the packed encoder writes its terminator even for
    // a negative count, replacing the guard in out[0].
    EXPECT_EQ(0, EncodePacked(out, 0, data, -3));
    EXPECT_EQ(0, out[0]);
}

}  // namespace
