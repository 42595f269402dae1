// What sub prints. Standard output carries the messages only, one a line:
// the payload as it came (or in hexadecimal), after "channel CODE LENGTH " or
// "subject NAME LENGTH " when asked for (-N: without the line feed). Standard error carries everything
// else: status reports, errors and warnings, each with its readable text and
// its code.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace nuvix {
namespace cli {

struct PrintStyle {
    bool verbose = false;
    bool hex = false;
    bool newline = true;  // a line feed after each payload
};

// The name the library gives a message sent in blocks without one; not the
// sender's choice, so not shown.
constexpr std::string_view kUnchosenMessageName = "JNuvix";

// The bytes one message adds to standard output, line feed included (unless
// the style says none).
std::string FormatChannelMessage(const PrintStyle& style, std::string_view code, const std::string_view* name,
                                 std::string_view payload);
std::string FormatSubjectMessage(const PrintStyle& style, std::string_view subject, std::string_view payload);

// A channel code as text: its characters when they are all printable, else
// "0x" and its bytes in hexadecimal (a code ends at its first zero byte).
std::string ChannelCodeText(std::string_view code);

std::string Hex(std::string_view bytes);
// A subject as the user named it: the server sends "%TNAME" for a subject
// NAME (the prefix the protocol adds to plain names), which loses the "%T".
std::string_view SubjectName(std::string_view subject);
// The text with control bytes replaced by '?'.
std::string Printable(std::string_view text);

// Writes whole messages to one stream from any thread, flushed at once, so
// that a reader of a pipe sees each message when it arrives.
class MessageWriter {
public:
    explicit MessageWriter(std::FILE* stream) : stream_(stream) {}
    // False when the stream cannot take it any more (a closed pipe).
    bool Write(const std::string& bytes);

private:
    std::mutex lock_;
    std::FILE* stream_;
};

// One line on standard error: "nuvix: WHAT: TEXT (CODE)", TEXT being the
// readable text of the code, then the report's own text when it has one.
void Report(const std::string& what, int code, const char* codeText, const std::string& detail = {});
// One line on standard error without a code: "nuvix: TEXT".
void Note(const std::string& text);

// Standard error is a terminal (progress may be drawn there).
bool ErrorsGoToATerminal();
// Draws TEXT over the line on the terminal (carriage return, then the text
// padded over what was there); an empty TEXT clears the line.
void DrawInPlace(const std::string& text);

}  // namespace cli
}  // namespace nuvix
