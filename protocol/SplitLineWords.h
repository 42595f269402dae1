// Cuts a line (or part of one) into at most three words: maximal runs of
// bytes that are neither a space, a carriage return nor a line feed, in
// order of appearance. Words beyond the third are not looked at.
#pragma once

#include <cstdint>

#include "support/OwnedText.h"

namespace nuvix {

// Splits length bytes at buffer + start. The split works on a zero-terminated
// copy of the range, so a zero byte ends the range early. Every record is
// emptied first; the first `count` records then own a copy of their word,
// the others stay empty (no text, length -1). Returns count (0 to 3).
int SplitLineWords(const uint8_t* buffer, int start, int length, OwnedText (&words)[3]);

}  // namespace nuvix
