// libFuzzer target for the payload encodings. Every buffer is allocated to
// the exact size the contract promises, so that AddressSanitizer catches a
// single byte written too far:
//  - both decoders on arbitrary input, into a buffer as long as the input,
//    and the escape decoder's loops (16 and, with AVX2, 32 bytes at a time)
//    against each other;
//  - escape encoding window by window into buffers one byte shorter than the
//    window (its last byte is never written), each piece decoded on its own;
//  - seven-bit packing into count + ceil(count / 7) + 1 bytes and back;
//  - the number encoding and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol/EscapeDecodeWide.h"
#include "protocol/PayloadEncodings.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

std::unique_ptr<uint8_t[]> Exact(size_t n) { return std::unique_ptr<uint8_t[]>(new uint8_t[n]); }

void DecodeArbitrary(const uint8_t* data, int size) {
    auto out = Exact(static_cast<size_t>(size));
    const int written = nuvix::EscapeDecode(out.get(), 0, data, 0, size);
    Check(written <= size);
    auto other = Exact(static_cast<size_t>(size));
    Check(nuvix::EscapeDecodeSixteen(other.get(), 0, data, 0, size) == written);
    Check(written == 0 || std::memcmp(out.get(), other.get(), static_cast<size_t>(written)) == 0);
    if (nuvix::WideEscapeDecodeAvailable()) {
        Check(nuvix::EscapeDecodeThirtyTwo(other.get(), 0, data, 0, size) == written);
        Check(written == 0 || std::memcmp(out.get(), other.get(), static_cast<size_t>(written)) == 0);
    }
    Check(nuvix::UnpackSevenBit(out.get(), 0, data, 0, size) <= size);
}

void EscapeRoundTrip(const uint8_t* data, int size, int windowLength) {
    std::vector<uint8_t> joined;
    joined.reserve(static_cast<size_t>(size));
    int offset = 0;
    while (offset < size) {
        auto window = Exact(static_cast<size_t>(windowLength - 1));
        int position = 0;
        const int consumed = nuvix::EscapeEncode(window.get(), &position, windowLength, data, offset, size - offset);
        Check(consumed > 0 && consumed <= size - offset);
        Check(position >= 0 && position <= windowLength - 1);
        for (int i = 0; i < position; ++i) {
            const uint8_t c = window[static_cast<size_t>(i)];
            Check(c != 0x0A && c != 0x0D && c != 0x00);
        }
        auto decoded = Exact(static_cast<size_t>(position) + 1);
        const int n = nuvix::EscapeDecode(decoded.get(), 0, window.get(), 0, position);
        Check(n == consumed);
        joined.insert(joined.end(), decoded.get(), decoded.get() + n);
        offset += consumed;
    }
    Check(joined.size() == static_cast<size_t>(size) && (size == 0 || std::memcmp(joined.data(), data, joined.size()) == 0));
}

void PackRoundTrip(const uint8_t* data, int size) {
    const int packedLength = size + (size + 6) / 7;
    auto packed = Exact(static_cast<size_t>(packedLength) + 1);
    Check(nuvix::PackSevenBit(packed.get(), 0, data, 0, size) == packedLength);
    Check(packed[static_cast<size_t>(packedLength)] == 0);
    for (int i = 0; i < packedLength; ++i) {
        const uint8_t c = packed[static_cast<size_t>(i)];
        Check((c >= 0x20 && c <= 0x5F) || (c >= 0xA0 && c <= 0xDF));
    }
    auto unpacked = Exact(static_cast<size_t>(size) + 1);
    Check(nuvix::UnpackSevenBit(unpacked.get(), 0, packed.get(), 0, packedLength) == size);
    Check(std::memcmp(unpacked.get(), data, static_cast<size_t>(size)) == 0);
}

void NumberRoundTrip(const uint8_t* data, int size) {
    if (size < 5) return;
    uint32_t value;
    std::memcpy(&value, data, 4);
    uint8_t out[4];
    const int flag = nuvix::EncodeNumber(out, 0, value);
    Check(flag >= 0 && flag <= 15);
    for (uint8_t c : out) Check((c & 0x20) != 0);
    // The high half of the flag byte is someone else's: data[4] supplies it.
    Check(nuvix::DecodeNumber(out, 0, static_cast<uint8_t>((data[4] & 0xF0) | flag)) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const int n = static_cast<int>(size);
    DecodeArbitrary(data, n);
    // Window lengths from the smallest that makes progress (3) upwards; the
    // first byte picks one, so short and line-sized windows both get hit.
    const int windowLength = n > 0 ? 3 + (data[0] % 64 == 63 ? 1009 : data[0] % 64) : 3;
    EscapeRoundTrip(data, n, windowLength);
    PackRoundTrip(data, n);
    NumberRoundTrip(data, n);
    return 0;
}
