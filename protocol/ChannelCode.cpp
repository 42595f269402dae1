#include "protocol/ChannelCode.h"

#include <cstring>

#include "protocol/HexChannelName.h"

namespace nuvix {

namespace {

constexpr size_t kMinChannelName = 2;
constexpr size_t kMaxChannelName = 10;
constexpr size_t kMaxPlainChannelName = 4;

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
    if (!HasHexPrefix(name)) {
        if (length > kMaxPlainChannelName) return false;
        std::memcpy(code, name, length);
        return true;
    }
    if (length > kMaxChannelName || !ReadHexPairs(name + 2, length - 2, code, 4)) return false;
    for (int k = 0; k < 4; ++k) {
        if (code[k] == '\r' || code[k] == '\n') return false;
    }
    return code[0] != 'x' && code[0] != '%' && ZerosOnlyAtTheEnd(code);
}

}  // namespace nuvix
