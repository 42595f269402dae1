/*
 * Formats the subject command and subscription result lines, each closed with CR LF.
 */
#include "protocol/SubscriptionLines.h"

#include <cstdio>

#include "protocol/SubjectName.h"

namespace nuvix {

int BuildSubjectCommandLine(char* out, size_t capacity, const char* word, const char* name) {
    // snprintf returns the untruncated length without the zero byte: "x$js %Tabc" plus CR LF gives
    // 12 and needs a capacity of 13.
    const int n = std::snprintf(out, capacity, "%s %s%s\r\n", word, SubjectNeedsPrefix(name) ? "%T" : "", name);
    return n >= 0 && static_cast<size_t>(n) < capacity ? n : -1;
}

std::string SubscriptionResultLine(int code, const std::string& name) {
    return kSubscriptionResultWord + std::to_string(code) + " " + name + "\r\n";
}

}  // namespace nuvix
