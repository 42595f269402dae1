// A strict JSON reader for tests that check what a server reports: the
// whole text must be one valid value (RFC 8259), or Parse fails. Numbers
// are kept as doubles; objects keep their members by name.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nuvix {
namespace testing {

// Which field holds the value depends on kind; the others keep their defaults. A default-made
// value is null.
struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    bool Has(const std::string& name) const { return members.count(name) != 0; }
    // The member name; a null value when there is none.
    const JsonValue& operator[](const std::string& name) const {
        // One shared null stands in for whatever is absent, so the returned reference stays valid
        // and nothing is inserted. Lookups can therefore be chained: v["a"]["b"] is a null value
        // even when "a" is missing.
        static const JsonValue missing;
        auto found = members.find(name);
        return found == members.end() ? missing : found->second;
    }
};

// Recursive descent over one cursor, at_. Value picks a reader by the first character, and Object
// and Array call it again for what they hold. The first fault returns false up through every level
// and leaves at_ where reading stopped. Nothing clears the output first, so Parse needs a freshly
// made value.
class JsonReader {
public:
    // False, with the offset of the fault in *where, unless text is exactly
    // one JSON value with optional white space around it.
    static bool Parse(const std::string& text, JsonValue* value, size_t* where = nullptr) {
        JsonReader reader(text);
        // The comma operator skips trailing white space before the end is tested: "1 " passes,
        // while "1 2" fails with at_ at 2.
        const bool ok = reader.Value(value, 0) && (reader.Skip(), reader.at_ == text.size());
        if (where != nullptr) *where = reader.at_;
        return ok;
    }

private:
    explicit JsonReader(const std::string& text) : text_(text) {}

    void Skip() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
    }
    bool Take(char c) {
        Skip();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Near the end of the text compare sees only what is left, so "tru" is simply unequal. What
    // follows the word is left to the caller: "nullx" passes here and fails on the x.
    bool Word(const char* word) {
        const std::string w(word);
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }

    bool Value(JsonValue* value, int depth) {
        // Bounds the recursion. The outermost value has depth 0, so 65 nested arrays are read if
        // the innermost is empty.
        if (depth > 64) return false;
        Skip();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') return Object(value, depth);
        if (c == '[') return Array(value, depth);
        if (c == '"') {
            value->kind = JsonValue::Kind::kString;
            return String(&value->text);
        }
        if (c == 't' || c == 'f') {
            value->kind = JsonValue::Kind::kBool;
            value->boolean = c == 't';
            return Word(c == 't' ? "true" : "false");
        }
        // Leaves value as it came, which is null for a fresh one.
        if (c == 'n') return Word("null");
        return Number(value);
    }

    bool Object(JsonValue* value, int depth) {
        value->kind = JsonValue::Kind::kObject;
        ++at_;
        if (Take('}')) return true;
        // A comma commits to another member, so {"a":1,} fails for want of a quote.
        do {
            std::string name;
            Skip();
            // String steps over its first character unchecked, so the quote is tested here.
            if (at_ >= text_.size() || text_[at_] != '"' || !String(&name) || !Take(':')) return false;
            if (value->members.count(name) != 0) return false;  // a name twice is not what a writer means
            // The entry is made first and filled in place, so the test for a repeated name has to
            // come before this.
            if (!Value(&value->members[name], depth + 1)) return false;
        } while (Take(','));
        return Take('}');
    }

    bool Array(JsonValue* value, int depth) {
        value->kind = JsonValue::Kind::kArray;
        ++at_;
        if (Take(']')) return true;
        do {
            // The element is read in place. In [1,] Value meets the bracket after the comma, and
            // Number refuses it.
            value->items.emplace_back();
            if (!Value(&value->items.back(), depth + 1)) return false;
        } while (Take(','));
        return Take(']');
    }

    bool String(std::string* out) {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // Control characters must come escaped. Without the cast, bytes from 0x80 up would be
            // negative where char is signed, and be refused too.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            // The two strings run in parallel: n is at index 5 in the first, and the line feed at
            // 5 in the second.
            const std::string simple = "\"\\/bfnrt";
            const std::string meant = "\"\\/\b\f\n\r\t";
            const size_t index = simple.find(e);
            if (index != std::string::npos) {
                out->push_back(meant[index]);
            } else if (e == 'u' && at_ + 4 <= text_.size() &&
                       text_.substr(at_, 4).find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                const long code = std::strtol(text_.substr(at_, 4).c_str(), nullptr, 16);
                at_ += 4;
                out->push_back(code < 0x80 ? static_cast<char>(code) : '?');
            } else {
                return false;
            }
        }
        return false;
    }

    // The form is checked by hand because strtod takes more than JSON allows, such as hex, inf or
    // a leading plus.
    bool Number(JsonValue* value) {
        const size_t begin = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        const size_t digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        // "0" has one digit and passes, "01" has two and fails, and a lone "-" has none.
        if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) return false;
        if (at_ < text_.size() && text_[at_] == '.') {
            const size_t fraction = ++at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            if (at_ == fraction) return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            const size_t exponent = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            if (at_ == exponent) return false;
        }
        value->kind = JsonValue::Kind::kNumber;
        value->number = std::strtod(text_.substr(begin, at_ - begin).c_str(), nullptr);
        return true;
    }

    // Held by reference, so the text must outlive the reader; Parse keeps the reader within its
    // own call.
    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace testing
}  // namespace nuvix
