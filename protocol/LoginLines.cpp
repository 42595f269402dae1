/*
 * Formats and parses the login exchange's lines, keeping no state between calls. A login line is
 * built in two steps, measuring first and then formatting into a buffer of that size, which
 * LoginLine combines for callers wanting a string. The readers work on plain text, so a scrambled
 * line must be unscrambled before it gets here.
 */
#include "protocol/LoginLines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/SplitLineWords.h"

namespace nuvix {

namespace {

constexpr int kVerdictCodeDigits = 3;

}  // namespace

int BuildForwardLine(char* out, size_t capacity, const char* host) {
    const int n = std::snprintf(out, capacity, "forward %s\r\n", host);
    // snprintf returns the length the whole line needs, so n equal to capacity already means a cut
    // line: the zero byte took the last place.
    return n >= 0 && static_cast<size_t>(n) < capacity ? n : -1;
}

bool IsInitLine(const uint8_t* line, size_t length) { return length >= 4 && std::memcmp(line, "xini", 4) == 0; }

bool ReadInitToken(const uint8_t* line, size_t length, std::string* token) {
    OwnedText words[3];
    // With fewer than two words, token keeps its old value.
    if (SplitLineWords(line, 0, static_cast<int>(length), words) < 2) return false;
    token->assign(words[1].Text());
    return true;
}

size_t LoginLineSize(const char* w1, const char* w2, const char* w3, const char* response) {
    // "xlogin" and four blanks, CR LF and the zero byte.
    return std::strlen(w1) + std::strlen(w2) + std::strlen(w3) + std::strlen(response) + 13;
}

int BuildLoginLine(char* out, size_t size, const char* w1, const char* w2, const char* w3, const char* response) {
    return std::snprintf(out, size, "xlogin %s %s %s %s\r\n", w1, w2, w3, response);
}

std::string LoginLine(const char* w1, const char* w2, const char* w3, const char* response) {
    std::string line(LoginLineSize(w1, w2, w3, response), '\0');
    // Drops the zero byte counted in the size: four one-letter words need 17 bytes and leave 16
    // characters.
    line.resize(static_cast<size_t>(BuildLoginLine(&line[0], line.size(), w1, w2, w3, response)));
    return line;
}

bool ReadLoginLine(const std::string& content, LoginWords* words) {
    char name[256] = {}, application[256] = {}, version[256] = {}, response[64] = {};
    const int count =
        std::sscanf(content.c_str(), "xlogin %255s %255s %255s %63s", name, application, version, response);
    // A partial match leaves words untouched.
    if (count == 4) {
        words->name = name;
        words->application = application;
        words->version = version;
        words->response = response;
    }
    std::memset(response, 0, sizeof response);
    return count == 4;
}

std::string VerdictLine(int code, const char* text) { return "xauc " + std::to_string(code) + ":" + text + "\r\n"; }

int ReadVerdictCode(const char* codeWord) {
    char digits[kVerdictCodeDigits + 1] = {};
    // strncpy adds no zero byte after three copied characters; the zero-filled fourth ends the
    // text. "20:x" is copied as "20:" and gives 20.
    std::strncpy(digits, codeWord, kVerdictCodeDigits);
    return static_cast<int>(std::strtol(digits, nullptr, 10));
}

}  // namespace nuvix
