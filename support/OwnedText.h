// A zero-terminated byte text that knows whether it owns its characters.
// A record belongs to one thread at a time.
#pragma once

#include <cstdint>

namespace nuvix {

class OwnedText {
public:
    OwnedText() = default;  // empty: no text, length -1, not owned
    ~OwnedText() { Release(); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;

    // Frees the text if owned; the record is empty afterwards.
    void Release();
    // Holds an owned copy of n bytes plus a zero byte (in the block already
    // owned when it is large enough). Returns the new text, or null (record
    // left empty) when no memory could be had.
    char* AssignBytes(const char* bytes, int32_t n);
    // Appends t (no change when t is null). The record owns its text after.
    void AppendText(const char* t);
    // Appends exactly r.length bytes of r's text (no change when r is empty).
    void AppendRecord(const OwnedText& r);
    // Refers to t (borrowed; empty when t is null), then appends r.
    void MakeFrom(const char* t, const OwnedText& r);
    // Refers to t without owning it (empty when t is null).
    void Borrow(const char* t);

    const char* Text() const { return text_; }
    char* MutableText() { return text_; }
    int32_t Length() const { return length_; }
    bool Owned() const { return owned_ != 0; }
    bool HasText() const { return text_ != nullptr; }

private:
    void AppendBytes(const char* bytes, int32_t n);

    char* text_ = nullptr;
    int32_t length_ = -1;
    int32_t owned_ = 0;
};

}  // namespace nuvix
