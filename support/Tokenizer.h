// Cuts a text into words at any character of a delimiter set. Several
// delimiters in a row separate nothing, so no empty word is ever returned.
// Words point into the tokenizer's own copy and live as long as it does.
#pragma once

#include <cstdint>

namespace nuvix {

class Tokenizer {
public:
    // Copies text (null: an empty tokenizer that yields no word).
    Tokenizer(const char* text, const char* delimiters);
    // Copies n bytes; a zero byte among them ends the text early.
    Tokenizer(const char* bytes, int32_t n, const char* delimiters);
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Skips delimiters; true when a word follows.
    bool HasMore();
    // The next word, or null at the end.
    char* Next();

private:
    bool IsDelimiter(char c) const;

    char* text_ = nullptr;
    char* delimiters_ = nullptr;
    int32_t cursor_ = 0;
    int32_t length_ = 0;
};

}  // namespace nuvix
