/*
 * Copies, joins, cuts and searches byte texts. Copies and joins are new blocks to release through
 * FreeText, whereas CutAt returns a pointer into the caller's own buffer.
 */
#include "support/TextFunctions.h"

#include <cstdlib>
#include <cstring>

namespace nuvix {

void FreeText(char* text) { std::free(text); }

char* CopyPrefix(const char* text, int32_t n) {
    if (n < 0) return nullptr;
    char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(n) + 1, 1));
    // A null text still yields n + 1 zero bytes; a null result means negative n or no memory.
    if (copy == nullptr || text == nullptr) return copy;
    for (int32_t i = 0; i < n && text[i] != '\0'; ++i) copy[i] = text[i];
    return copy;
}

char* CopyFrom(const char* text, int32_t length, int32_t position) {
    if (text == nullptr || position < 0 || position > length) return nullptr;
    // With position == length, n is 0 and the result is an empty text, not null.
    const size_t n = static_cast<size_t>(length - position);
    char* copy = static_cast<char*>(std::calloc(n + 1, 1));
    if (copy != nullptr && n > 0) std::memcpy(copy, text + position, n);
    return copy;
}

char* CutAt(char* text, int32_t length, int32_t start, int32_t end) {
    // For "abcd", start 1 and end 3 give "bc" and overwrite the 'd'.
    if (text == nullptr || start < 0 || start >= length || end < start || end >= length) return nullptr;
    text[end] = '\0';
    return text + start;
}

char* Concat(const char* a, const char* b) {
    if (a == nullptr && b == nullptr) return nullptr;
    const size_t na = a != nullptr ? std::strlen(a) : 0;
    const size_t nb = b != nullptr ? std::strlen(b) : 0;
    char* joined = static_cast<char*>(std::malloc(na + nb + 1));
    if (joined == nullptr) return nullptr;
    if (na > 0) std::memcpy(joined, a, na);
    if (nb > 0) std::memcpy(joined + na, b, nb);
    joined[na + nb] = '\0';
    return joined;
}

int32_t FindLast(const char* text, int32_t length, char c, int32_t from) {
    if (text == nullptr || length <= 0 || from < 0) return -1;
    // Clamped to the last index: length 5 and from 9 start at 4.
    for (int32_t i = from < length - 1 ? from : length - 1; i >= 0; --i) {
        if (text[i] == c) return i;
    }
    return -1;
}

}  // namespace nuvix
