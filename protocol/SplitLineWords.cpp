/*
 * Walks a byte range with a tokenizer and copies the first words found into the caller's records,
 * stopping at three.
 */
#include "protocol/SplitLineWords.h"

#include <cstring>

#include "support/Tokenizer.h"

namespace nuvix {

namespace {
const char kWordDelimiters[] = " \r\n";
constexpr int kMaxWords = 3;
}  // namespace

int SplitLineWords(const uint8_t* buffer, int start, int length, OwnedText (&words)[3]) {
    // Releasing comes before the range check, so a refused range leaves no words of an earlier
    // line behind.
    for (OwnedText& word : words) word.Release();
    // HandleSubscriptionResult passes length - 6, which is 0 for a bare "xmg " line with its CR
    // LF.
    if (buffer == nullptr || start < 0 || length <= 0) return 0;
    Tokenizer tokenizer(reinterpret_cast<const char*>(buffer + start), length, kWordDelimiters);
    int count = 0;
    while (count < kMaxWords && tokenizer.HasMore()) {
        const char* word = tokenizer.Next();
        if (word == nullptr) break;
        words[count].AssignBytes(word, static_cast<int32_t>(std::strlen(word)));
        ++count;
    }
    return count;
}

}  // namespace nuvix
