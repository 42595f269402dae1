// What a line from a backbone must be before the server relays it: another
// process (or anything that can publish on the backbone) produced it, so it
// is checked as the server checks its own publishers' lines.
#pragma once

#include <cstddef>
#include <string>

#include "protocol/WireLayout.h"

namespace nuvix {
namespace server {

// True when the line is one the server would relay on key from one of its
// own publishers: on a channel key a channel line of the code the key names
// (not a control line, not a subject line), on a subject key a subject line
// whose name, without a "%T"/"%Q" prefix, is the key's subject.
bool LineBelongsToKey(const std::string& key, const char* line, size_t length);

// LineBelongsToKey for the many lines of one key, the key read once: a
// channel key's code is taken from its hex digits up front, so that a line
// costs a four-byte compare instead of its key built and compared.
class KeyLineCheck {
public:
    explicit KeyLineCheck(const std::string& key);
    bool Belongs(const char* line, size_t length) const;

private:
    enum class Kind { kChannel, kSubject, kNone };
    const std::string& key_;
    Kind kind_ = Kind::kNone;
    char code_[wire::kChannelCodeLength] = {};
};

// LineBelongsToKey, and the line ends in its only line feed and is at most
// maxLineBytes long.
bool LineFitsKey(const std::string& key, const char* line, size_t length, size_t maxLineBytes);

}  // namespace server
}  // namespace nuvix
