// Reading what pub sends: whole files and streams byte for byte (binary-safe,
// any size up to the largest message the protocol carries), or a stream line
// by line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace nuvix {
namespace cli {

// The largest message total a receiver accepts (64 MiB); larger inputs are
// refused before anything is sent.
constexpr std::size_t kMaxPayloadBytes = 64u * 1024u * 1024u;

// Puts a standard stream into binary mode (Windows would turn CR LF into LF).
void UseBinaryMode(std::FILE* stream);
// The stream is a terminal.
bool IsTerminal(std::FILE* stream);

// Reads the whole stream into out; false with a reason in error when it
// cannot be read or holds more than kMaxPayloadBytes.
bool ReadAll(std::FILE* stream, std::string* out, std::string* error);
bool ReadWholeFile(const std::string& path, std::string* out, std::string* error);

// The first line of a file, without its line break (a password file).
bool ReadFirstLine(const std::string& path, std::string* out, std::string* error);

// Hands out the lines of a stream one at a time, without their line feed and
// a carriage return before it; a last line without a line feed counts too.
class LineReader {
public:
    explicit LineReader(std::FILE* stream) : stream_(stream) {}
    // False at the end of the stream or on a read error (see failed()).
    bool Next(std::string* line);
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

private:
    bool Fill();

    std::FILE* stream_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool end_ = false;
    bool failed_ = false;
    std::string error_;
};

}  // namespace cli
}  // namespace nuvix
