#include "protocol/ChannelCode.h"

#include <cstdlib>
#include <cstring>

namespace nuvix {

namespace {

constexpr size_t kMinChannelName = 2;
constexpr size_t kMaxChannelName = 10;
constexpr size_t kMaxPlainChannelName = 4;

bool IsHexPrefixed(const char* name) { return name[0] == '0' && (name[1] == 'x' || name[1] == 'X'); }

// One pair of characters read as strtol reads them in base 16; the pair
// must be used up entirely. The byte is the number's low 8 bits.
bool ReadHexPair(const char* pair, uint8_t* byte) {
    const char text[3] = {pair[0], pair[1], '\0'};
    char* end = nullptr;
    const long value = std::strtol(text, &end, 16);
    if (end != text + 2) return false;
    *byte = static_cast<uint8_t>(static_cast<unsigned long>(value) & 0xFFu);
    return true;
}

// A receiver keeps a channel code only up to its first zero byte, but
// matches the continuation blocks of a message against all four bytes of the
// line: a zero byte before a non-zero one would make every continuation a
// stranger to its first block. Zero bytes may only fill the end.
bool ZerosOnlyAtTheEnd(const uint8_t code[4]) {
    for (int i = 1; i < 4; ++i) {
        if (code[i - 1] == 0 && code[i] != 0) return false;
    }
    return true;
}

}  // namespace

bool ChannelNameShapeValid(const char* name) {
    if (name == nullptr) return false;
    const size_t length = std::strlen(name);
    if (length < kMinChannelName || length > kMaxChannelName) return false;
    if (name[0] == 'x' || name[0] == '%') return false;
    return std::strpbrk(name, "\r\n") == nullptr;
}

bool BuildChannelCode(const char* name, uint8_t code[4]) {
    std::memset(code, 0, 4);
    const size_t length = std::strlen(name);
    if (!IsHexPrefixed(name)) {
        if (length > kMaxPlainChannelName) return false;
        std::memcpy(code, name, length);
        return true;
    }
    if (length <= 2 || length % 2 != 0 || length > kMaxChannelName) return false;
    for (size_t i = 2, k = 0; i < length; i += 2, ++k) {
        if (!ReadHexPair(name + i, &code[k])) return false;
        if (code[k] == '\r' || code[k] == '\n') return false;
    }
    return code[0] != 'x' && code[0] != '%' && ZerosOnlyAtTheEnd(code);
}

}  // namespace nuvix
