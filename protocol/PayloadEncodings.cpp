// The three printable payload encodings. Their byte rules are a wire format
// shared with the server and with the block reassembly on the receiving side:
// change nothing here without changing both ends.
#include "protocol/PayloadEncodings.h"

#include <climits>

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
constexpr uint8_t kSingleShift = 11;
constexpr uint8_t kLockingShift = 12;
constexpr uint8_t kNulCode = 14;
constexpr uint8_t kHighBit = 0x80;

constexpr bool IsLowSpecial(uint8_t b) { return b >= 10 && b <= 14; }
constexpr bool IsHighSpecial(uint8_t b) { return b >= 138 && b <= 142; }
}  // namespace

int EscapeEncode(uint8_t* out, int* windowPosition, int windowLength, const uint8_t* in, int inStart,
                 int count) {
    int p = *windowPosition;
    // The last byte of the window is never written: each input byte takes at
    // most two output bytes, and a byte is only started while p < limit.
    // Computed wide and clamped so that p + 2 can never overflow.
    long long wideLimit = static_cast<long long>(p) + windowLength - 2;
    if (wideLimit > INT_MAX - 1) wideLimit = INT_MAX - 1;
    const int limit = static_cast<int>(wideLimit);

    const uint8_t* src = in + inStart;
    int mode = 1;
    int pendingMarker = -1;  // position of a single shift that may still become a locking shift
    int consumed = 0;
    while (consumed < count && p < limit) {
        uint8_t g = src[consumed++];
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
            if (cls == mode) {
                pendingMarker = -1;
            } else if (pendingMarker < 0) {
                pendingMarker = p;
                out[p++] = kSingleShift;
            } else {
                out[pendingMarker] = kLockingShift;
                mode = cls;
                pendingMarker = -1;
            }
        }
        out[p++] = g;
    }
    *windowPosition = p;
    return consumed;
}

namespace {
// What the decoder does with one input byte: the three markers need the
// slow path; every other byte is written masked, and the mask depends on the
// mode only for the high specials (0x7F in mode 1, where they stand for the
// low specials). Built once at compile time so the common byte costs one
// table load and an AND, with no branch on its value.
struct EscapeDecodeTables {
    bool marker[256];
    uint8_t mask[2][256];
};

constexpr EscapeDecodeTables MakeEscapeDecodeTables() {
    EscapeDecodeTables t{};
    for (int c = 0; c < 256; ++c) {
        const uint8_t b = static_cast<uint8_t>(c);
        t.marker[c] = b == kSingleShift || b == kLockingShift || b == kNulCode;
        t.mask[0][c] = IsHighSpecial(b) ? 0x7F : 0xFF;
        t.mask[1][c] = 0xFF;
    }
    return t;
}

constexpr EscapeDecodeTables kEscapeDecode = MakeEscapeDecodeTables();
}  // namespace

int EscapeDecode(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    const uint8_t* src = in + inStart;
    uint8_t* const begin = out + outPosition;
    uint8_t* dst = begin;
    int mode = 1;
    const uint8_t* mask = kEscapeDecode.mask[0];
    for (int i = 0; i < count; ++i) {
        const uint8_t c = src[i];
        if (!kEscapeDecode.marker[c]) {
            *dst++ = static_cast<uint8_t>(c & mask[c]);
        } else if (c == kNulCode) {
            *dst++ = 0;
        } else if (c == kSingleShift) {
            // A marker cut off at the end of the input stands for a NUL.
            const uint8_t e = (i + 1 < count) ? src[++i] : 0;
            *dst++ = (mode == 2) ? static_cast<uint8_t>(e & 0x7F) : e;
        } else {  // locking shift
            mode = 3 - mode;
            mask = kEscapeDecode.mask[mode - 1];
        }
    }
    return static_cast<int>(dst - begin);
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
}  // namespace

int PackSevenBit(uint8_t* out, int outPosition, const uint8_t* in, int inStart, int count) {
    const uint8_t* src = in + inStart;
    uint8_t* const begin = out + outPosition;
    uint8_t* dst = begin;
    uint8_t high = 0;
    uint8_t mask = 1;
    for (int i = 0; i < count; ++i) {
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
