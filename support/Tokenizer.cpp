/*
 * Splits a private copy of the text in place. HasMore moves the shared cursor to the next word,
 * and Next relies on that before it ends the word with a zero byte.
 */
#include "support/Tokenizer.h"

#include <cstdlib>
#include <cstring>

namespace nuvix {

namespace {
char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}
}  // namespace

Tokenizer::Tokenizer(const char* text, const char* delimiters)
    : text_(CopyText(text)), delimiters_(CopyText(delimiters != nullptr ? delimiters : "")) {
    length_ = text_ != nullptr ? static_cast<int32_t>(std::strlen(text_)) : 0;
}

Tokenizer::Tokenizer(const char* bytes, int32_t n, const char* delimiters)
    : delimiters_(CopyText(delimiters != nullptr ? delimiters : "")) {
    // Leaves text_ null, which HasMore treats as the end.
    if (bytes == nullptr || n < 0) return;
    text_ = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (text_ == nullptr) return;
    if (n > 0) std::memcpy(text_, bytes, static_cast<size_t>(n));
    text_[n] = '\0';
    length_ = static_cast<int32_t>(std::strlen(text_));
}

Tokenizer::~Tokenizer() {
    std::free(text_);
    std::free(delimiters_);
}

bool Tokenizer::IsDelimiter(char c) const {
    // strchr also matches the set's terminating zero, so a zero byte is excluded first. With no
    // set, the whole text is one word.
    return delimiters_ != nullptr && c != '\0' && std::strchr(delimiters_, c) != nullptr;
}

bool Tokenizer::HasMore() {
    if (text_ == nullptr) return false;
    while (cursor_ < length_ && IsDelimiter(text_[cursor_])) ++cursor_;
    return cursor_ < length_ && text_[cursor_] != '\0';
}

char* Tokenizer::Next() {
    if (!HasMore()) return nullptr;
    char* word = text_ + cursor_;
    while (cursor_ < length_ && text_[cursor_] != '\0') {
        if (IsDelimiter(text_[cursor_])) {
            // Steps past the overwritten delimiter: in "a,,b" the first call returns "a" with the
            // cursor at 2, and the next HasMore skips the second comma.
            text_[cursor_++] = '\0';
            break;
        }
        ++cursor_;
    }
    return word;
}

}  // namespace nuvix
