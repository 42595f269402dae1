/*
 * Turns received messages into the bytes for standard output, and writes reports and progress to
 * standard error. The two format functions build a complete line, which MessageWriter::Write sends
 * out under its own lock. Report, Note and DrawInPlace share another lock, which also guards
 * drawnColumns, so a report never lands in the middle of a progress line.
 */
#include "tools/nuvix/Output.h"

#include "tools/nuvix/Input.h"

namespace nuvix {
namespace cli {
namespace {

// A function-local static is built on first use and in a thread-safe way, so the lock exists
// whichever thread reports first.
std::mutex& ErrorLock() {
    static std::mutex lock;
    return lock;
}

// Columns of the last line drawn in place, to be covered by the next.
size_t drawnColumns = 0;

// Ends a line drawn in place before another line is written; under ErrorLock.
void EndDrawnLine() {
    if (drawnColumns == 0) return;
    std::fputc('\n', stderr);
    drawnColumns = 0;
}

// Hexadecimal applies to the payload only, and the line feed is added after the conversion, so it
// stays a real line feed.
std::string Body(const PrintStyle& style, std::string_view payload) {
    std::string line = style.hex ? Hex(payload) : std::string(payload);
    if (style.newline) line += '\n';
    return line;
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        // The cast keeps bytes from 0x80 up, such as those of UTF-8 text, from comparing as
        // negative and being replaced.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

std::string Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Without the cast a byte such as 0xAF could be negative and index outside kDigits; as
        // unsigned it gives 10 and 15, hence "af".
        const unsigned char b = static_cast<unsigned char>(c);
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

std::string ChannelCodeText(std::string_view code) {
    const size_t zero = code.find('\0');
    if (zero != std::string_view::npos) code = code.substr(0, zero);
    for (const char c : code) {
        // A space counts as unprintable too, so a code never splits into two fields: "AB" stays
        // "AB", the bytes 01 02 become "0x0102".
        if (c <= ' ' || c > '~') return "0x" + Hex(code);
    }
    return std::string(code);
}

std::string FormatChannelMessage(const PrintStyle& style, std::string_view code, const std::string_view* name,
                                 std::string_view payload) {
    if (!style.verbose) return Body(style, payload);
    std::string line = "channel " + ChannelCodeText(code);
    if (name != nullptr && *name != kUnchosenMessageName) line += " name " + Printable(*name);
    // The length counts the payload's bytes before any conversion: "hello" in hexadecimal reads "5
    // 68656c6c6f".
    line += " " + std::to_string(payload.size()) + " ";
    return line + Body(style, payload);
}

std::string_view SubjectName(std::string_view subject) {
    // "%Tnews" becomes "news", while a bare "%T" is kept so that the name is never empty.
    if (subject.size() > 2 && subject.compare(0, 2, "%T") == 0) subject.remove_prefix(2);
    return subject;
}

std::string FormatSubjectMessage(const PrintStyle& style, std::string_view subject, std::string_view payload) {
    if (!style.verbose) return Body(style, payload);
    return "subject " + Printable(SubjectName(subject)) + " " + std::to_string(payload.size()) + " " + Body(style, payload);
}

bool MessageWriter::Write(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size();
    // The flush comes first in the condition, so it runs even after a short write; either failure
    // returns false.
    return std::fflush(stream_) == 0 && written;
}

// The line is built before the lock is taken, to hold it briefly. A detail equal to the readable
// text is not repeated.
void Report(const std::string& what, int code, const char* codeText, const std::string& detail) {
    const std::string readable = codeText != nullptr ? codeText : "unknown result";
    std::string line = "nuvix: " + what + ": " + readable;
    // A report's own text comes from the server: shown with its control
    // bytes replaced, so that it cannot drive the terminal.
    if (!detail.empty() && detail != readable) line += " - " + Printable(detail);
    line += " (" + std::to_string(code) + ")\n";
    std::lock_guard<std::mutex> hold(ErrorLock());
    EndDrawnLine();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void Note(const std::string& text) {
    std::lock_guard<std::mutex> hold(ErrorLock());
    EndDrawnLine();
    std::fprintf(stderr, "nuvix: %s\n", text.c_str());
    std::fflush(stderr);
}

bool ErrorsGoToATerminal() { return IsTerminal(stderr); }

void DrawInPlace(const std::string& text) {
    std::lock_guard<std::mutex> hold(ErrorLock());
    std::string line = "\r" + text;
    // A shorter text needs blanks over the old tail: after 40 columns, a text of 37 gets 3 blanks
    // and is then drawn again, which leaves the cursor at its end.
    if (text.size() < drawnColumns) line += std::string(drawnColumns - text.size(), ' ') + "\r" + text;
    if (text.empty()) line += "\r";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawnColumns = text.size();
}

}  // namespace cli
}  // namespace nuvix
