/*
 * Holds a zero-terminated text that is either borrowed from the caller or a malloc block freed
 * here, with the owned flag deciding which. Assigning and appending leave an owned copy, while
 * borrowing stores just the pointer, so that text must outlive its use here.
 */
#include "support/OwnedText.h"

#include <cstdlib>
#include <cstring>

namespace nuvix {

void OwnedText::Release() {
    if (owned_ != 0) std::free(text_);
    text_ = nullptr;
    // Length -1 marks no text, as distinct from an empty one with length 0.
    length_ = -1;
    owned_ = 0;
}

char* OwnedText::AssignBytes(const char* bytes, int32_t n) {
    if (owned_ != 0 && n >= 0 && n <= length_) {
        // Fits the block already owned: copied into it, no allocation.
        if (n > 0) std::memmove(text_, bytes, static_cast<size_t>(n));
        text_[n] = '\0';
        // The length doubles as the known capacity: after 5 bytes shrink to 2, assigning 4
        // allocates anew.
        length_ = n;
        return text_;
    }
    Release();
    if (n < 0) return nullptr;
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (copy == nullptr) return nullptr;
    if (n > 0) std::memcpy(copy, bytes, static_cast<size_t>(n));
    copy[n] = '\0';
    text_ = copy;
    length_ = n;
    owned_ = 1;
    return copy;
}

void OwnedText::AppendBytes(const char* bytes, int32_t n) {
    const size_t current = text_ != nullptr ? std::strlen(text_) : 0;
    char* joined = static_cast<char*>(std::malloc(current + static_cast<size_t>(n) + 1));
    if (joined == nullptr) return;  // the record keeps what it had
    if (current > 0) std::memcpy(joined, text_, current);
    if (n > 0) std::memcpy(joined + current, bytes, static_cast<size_t>(n));
    joined[current + static_cast<size_t>(n)] = '\0';
    // Released only after the join, since bytes may point into the old text.
    Release();
    text_ = joined;
    length_ = static_cast<int32_t>(current) + n;
    owned_ = 1;
}

void OwnedText::AppendText(const char* t) {
    if (t == nullptr) return;
    AppendBytes(t, static_cast<int32_t>(std::strlen(t)));
}

void OwnedText::AppendRecord(const OwnedText& r) {
    if (r.text_ == nullptr) return;
    AppendBytes(r.text_, r.length_ > 0 ? r.length_ : 0);
}

void OwnedText::Borrow(const char* t) {
    Release();
    if (t == nullptr) return;
    text_ = const_cast<char*>(t);
    length_ = static_cast<int32_t>(std::strlen(t));
    owned_ = 0;
}

void OwnedText::MakeFrom(const char* t, const OwnedText& r) {
    // Borrowing avoids a first copy; if r has no text, the result stays borrowed.
    Borrow(t);
    AppendRecord(r);
}

}  // namespace nuvix
