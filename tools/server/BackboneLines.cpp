#include "tools/server/BackboneLines.h"

#include <cstdint>
#include <cstring>

#include "protocol/WireLayout.h"
#include "tools/server/MessageBackbone.h"

namespace nuvix {
namespace server {

bool LineBelongsToKey(const std::string& key, const char* line, size_t length) {
    if (key.compare(0, 2, "s:") == 0) {
        std::string lineKey;
        return SubjectKeyOfLine(line, length, &lineKey) && lineKey == key;
    }
    if (key.compare(0, 2, "c:") != 0 || length <= static_cast<size_t>(wire::kChannelLineWithoutData)) return false;
    const uint8_t first = static_cast<uint8_t>(line[0]);
    return first != wire::kControlMark && first != wire::kSubjectMark && key == ChannelKey(line);
}

bool LineFitsKey(const std::string& key, const char* line, size_t length, size_t maxLineBytes) {
    if (length == 0 || length > maxLineBytes || line[length - 1] != '\n') return false;
    if (std::memchr(line, '\n', length - 1) != nullptr) return false;
    return LineBelongsToKey(key, line, length);
}

}  // namespace server
}  // namespace nuvix
