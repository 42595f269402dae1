// Small text functions over zero-terminated byte texts. Texts they return
// new are allocated with malloc and belong to the caller (FreeText).
#pragma once

#include <cstdint>

namespace nuvix {

void FreeText(char* text);

// n + 1 bytes: the first n characters of text (stopping early at a zero byte,
// zero-filled after it), then a zero byte. Null when n < 0.
char* CopyPrefix(const char* text, int32_t n);
// The characters from position to length (zero-filled buffer of
// length - position + 1 bytes); null when text is null or position is
// outside 0..length.
char* CopyFrom(const char* text, int32_t length, int32_t position);
// Writes a zero byte at end and returns text + start, in place; null unless
// 0 <= start < length and start <= end < length.
char* CutAt(char* text, int32_t length, int32_t start, int32_t end);
// a followed by b, a null one counting as empty; null when both are null.
char* Concat(const char* a, const char* b);
// Highest index i <= min(from, length - 1) holding c, or -1.
int32_t FindLast(const char* text, int32_t length, char c, int32_t from);

}  // namespace nuvix
