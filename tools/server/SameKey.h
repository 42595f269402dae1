// Compares a staged backbone key with one the server has just written byte
// by byte (ChannelKey), as the backbones do for every published line: byte
// by byte too, since a wider read of bytes just stored one at a time waits
// for the stores to drain (and memcmp reads wide; it took a tenth of the
// loop's time).
#pragma once

#include <cstddef>
#include <string>

namespace nuvix {
namespace server {

inline bool SameKey(const std::string& a, const std::string& b) {
    const size_t size = a.size();
    if (size != b.size()) return false;
    if (size > 16) return a == b;
    const char* x = a.data();
    const char* y = b.data();
    for (size_t i = 0; i < size; ++i) {
        if (x[i] != y[i]) return false;
    }
    return true;
}

}  // namespace server
}  // namespace nuvix
