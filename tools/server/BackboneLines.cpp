#include "tools/server/BackboneLines.h"

#include <cstring>

#include "protocol/WireLayout.h"
#include "tools/server/MessageBackbone.h"
#include "tools/server/SubscriptionTable.h"

namespace nuvix {
namespace server {

bool SubjectKeyOfLine(const char* line, size_t length, std::string* key) {
    if (length < static_cast<size_t>(wire::kSubjectNameOffset + wire::kSubjectBodyAfterName)) return false;
    const unsigned lengthByte = static_cast<unsigned char>(line[wire::kSubjectNameLengthOffset]);
    if (lengthByte < static_cast<unsigned>(wire::kLengthBias)) return false;
    const size_t nameLength = lengthByte - wire::kLengthBias;
    if (wire::kSubjectNameOffset + nameLength > length) return false;
    *key = SubjectKey(WithoutSubjectPrefix(std::string(line + wire::kSubjectNameOffset, nameLength)));
    return true;
}

bool LineFitsKey(const std::string& key, const char* line, size_t length, size_t maxLineBytes) {
    if (length == 0 || length > maxLineBytes || line[length - 1] != '\n') return false;
    if (std::memchr(line, '\n', length - 1) != nullptr) return false;
    if (key.compare(0, 2, "c:") == 0) {
        return length >= static_cast<size_t>(wire::kChannelCodeLength) && key == ChannelKey(line);
    }
    std::string named;
    return static_cast<unsigned char>(line[0]) == wire::kSubjectMark && SubjectKeyOfLine(line, length, &named) &&
           named == key;
}

}  // namespace server
}  // namespace nuvix
