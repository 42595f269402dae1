// Subject names as they travel in subscription lines and subject message
// headers: at most 221 characters given, sent with a "%T" prefix unless the
// name already carries a two-character prefix of its own (first character
// "%") or reads as one (second character "T").
#pragma once

#include <cstddef>
#include <cstring>

#include "protocol/WireLayout.h"

namespace nuvix {

// The header of a subject block holds the sent name's length plus 32 in one
// byte: 221 + 2 (prefix) + 32 = 255.
constexpr int kMaxSubjectNameLength = 221;

// The length of the prefix a subject name arrives with: "%T" or "%Q" in
// front of a longer name, 2; otherwise 0 (the name is taken as it is).
inline int SubjectPrefixLength(const char* name, size_t length) {
    return length > 2 && name[0] == '%' && (name[1] == 'T' || name[1] == 'Q') ? wire::kSubjectPrefixLength : 0;
}

inline bool SubjectNeedsPrefix(const char* name) {
    return !(name[0] == '%' || (name[0] != '\0' && name[1] == 'T'));
}

// A CR or LF would end the line that carries the name.
inline bool SubjectNameHoldsLineBreak(const char* name) { return std::strpbrk(name, "\r\n") != nullptr; }

}  // namespace nuvix
