#include "tools/server/BackboneLines.h"

#include <cstdint>
#include <cstring>

#include "protocol/WireLayout.h"
#include "tools/server/MessageBackbone.h"

namespace nuvix {
namespace server {

namespace {

// The value of a digit as ChannelKey writes it (lowercase), or -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// A channel key names a code only as ChannelKey spells it: "c:" and eight
// lowercase hex digits. Any other "c:" key matches no line, as before the
// key of every line was built and compared.
KeyLineCheck::KeyLineCheck(const std::string& key) : key_(key) {
    if (key.compare(0, 2, "s:") == 0) {
        kind_ = Kind::kSubject;
        return;
    }
    if (key.size() != 2 + 2 * sizeof code_ || key.compare(0, 2, "c:") != 0) return;
    for (size_t i = 0; i < sizeof code_; ++i) {
        const int high = HexDigit(key[2 + 2 * i]);
        const int low = HexDigit(key[3 + 2 * i]);
        if (high < 0 || low < 0) return;
        code_[i] = static_cast<char>(high * 16 + low);
    }
    kind_ = Kind::kChannel;
}

bool KeyLineCheck::Belongs(const char* line, size_t length) const {
    if (kind_ == Kind::kSubject) {
        std::string lineKey;
        return SubjectKeyOfLine(line, length, &lineKey) && lineKey == key_;
    }
    if (kind_ != Kind::kChannel || length <= static_cast<size_t>(wire::kChannelLineWithoutData)) return false;
    const uint8_t first = static_cast<uint8_t>(line[0]);
    return first != wire::kControlMark && first != wire::kSubjectMark && std::memcmp(line, code_, sizeof code_) == 0;
}

}  // namespace server
}  // namespace nuvix
