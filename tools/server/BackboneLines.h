// What a line from a backbone must be before the server relays it: another
// process (or anything that can publish on the backbone) produced it, so it
// is checked as the server checks its own publishers' lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/LineCutter.h"
#include "protocol/WireLayout.h"

namespace nuvix {
namespace server {

// Belongs is true when the line is one the server would relay on key from
// one of its own publishers: on a channel key a channel line of the code the
// key names (not a control line, not a subject line), on a subject key a
// subject line whose name, without a "%T"/"%Q" prefix, is the key's subject.
// The key is read once for the many lines of one message: a channel key's
// code is taken from its hex digits up front, so that a line costs a
// four-byte compare instead of its key built and compared.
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

// One message of key from a backbone, cut into lines as every reader of the
// protocol cuts its stream (a message stands alone: a line never continues
// into the next). Each line that ends in its only line feed, is at most
// maxLineBytes long and Belongs to the key goes to good(line, size), in
// order; each other line, and an unended tail, to refused(size).
template <typename GoodFn, typename RefusedFn>
void CutKeyLines(const std::string& key, const char* data, size_t length, size_t maxLineBytes, GoodFn&& good,
                 RefusedFn&& refused) {
    const KeyLineCheck check(key);
    auto handler = MakeLineHandler([] { return false; },
                                   [&](const uint8_t* bytes, size_t size) {
                                       const char* line = reinterpret_cast<const char*>(bytes);
                                       if (check.Belongs(line, size)) {
                                           good(line, size);
                                       } else {
                                           refused(size);
                                       }
                                   },
                                   [&](size_t size) { refused(size); });
    LineCutter cutter(maxLineBytes);
    // The cutter only reads the bytes it is given.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(data));
    const size_t used = cutter.Cut(bytes, length, handler);
    if (used < length) refused(length - used);
}

}  // namespace server
}  // namespace nuvix
