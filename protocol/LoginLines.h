// The lines of the login exchange, for both ends: the server's greeting
// ("yinit", answered with "forward HOST"), its init line ("xinit TOKEN"),
// the client's login line ("xlogin NAME APPLICATION VERSION RESPONSE", sent
// scrambled, RESPONSE the password's crypt under the token's first two
// characters) and the server's verdict ("xauc CODE:TEXT"). Builders write
// plain lines with their CR LF; readers take a whole line, CR LF included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nuvix {

constexpr char kGreetingWord[] = "yinit";
constexpr int kLoginAccepted = 200;  // the verdict code of an accepted login

// "forward HOST\r\n", into out (capacity bytes); its length, or -1 when it
// does not fit.
int BuildForwardLine(char* out, size_t capacity, const char* host);

// "xinit TOKEN\r\n".
inline std::string InitLine(const std::string& token) { return "xinit " + token + "\r\n"; }

// True when the (plain) line begins with "xini".
bool IsInitLine(const uint8_t* line, size_t length);
// The token of a plain init line: its second word (words are runs of bytes
// other than blank, CR and LF; a zero byte ends the line early). False when
// the line has no second word.
bool ReadInitToken(const uint8_t* line, size_t length, std::string* token);

// The size "xlogin W1 W2 W3 RESPONSE\r\n" needs with its zero byte, and the
// line itself written into out (at least that size); returns its length.
size_t LoginLineSize(const char* w1, const char* w2, const char* w3, const char* response);
int BuildLoginLine(char* out, size_t size, const char* w1, const char* w2, const char* w3, const char* response);
std::string LoginLine(const char* w1, const char* w2, const char* w3, const char* response);

// The four words of a plain login line's content (without CR LF), as the
// server reads them: white-space separated, cut to 255 characters (the
// response to 63). False unless all four are there.
struct LoginWords {
    std::string name;
    std::string application;
    std::string version;
    std::string response;
};
bool ReadLoginLine(const std::string& content, LoginWords* words);

// "xauc CODE:TEXT\r\n".
std::string VerdictLine(int code, const char* text);

// The code of a verdict's code word ("200:Welcome" gives 200): the decimal
// number formed by at most its first three characters, 0 when they hold
// none.
int ReadVerdictCode(const char* codeWord);

}  // namespace nuvix
