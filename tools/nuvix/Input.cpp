/*
 * Reads input in two ways. ReadAll gathers a whole stream through stdio, and ReadWholeFile wraps
 * it for a path. LineReader calls the system's read on the stream's descriptor and keeps the bytes
 * not yet handed out in its own buffer; ReadFirstLine uses it for one line. Since LineReader goes
 * past the stdio buffer, one stream must not be read both ways.
 */
#include "tools/nuvix/Input.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace nuvix {
namespace cli {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Reads errno, so it must run before another call can change it.
std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

void UseBinaryMode(std::FILE* stream) {
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

bool ReadAll(std::FILE* stream, std::string* out, std::string* error) {
    out->clear();
    char chunk[kChunk];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        // Tested before the append, so out never holds more than the limit; exactly 64 MiB still
        // passes.
        if (out->size() + got > kMaxPayloadBytes) {
            *error = "the input is larger than the largest message (64 MiB)";
            return false;
        }
        out->append(chunk, got);
        // fread comes back short only at the end of the stream or on an error; ferror below tells
        // which.
        if (got < sizeof chunk) break;
    }
    if (std::ferror(stream)) {
        *error = Reason("cannot read the input");
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string* out, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = Reason(("cannot open " + path).c_str());
        return false;
    }
    const bool ok = ReadAll(file, out, error);
    std::fclose(file);
    if (!ok) *error = path + ": " + *error;
    return ok;
}

bool ReadFirstLine(const std::string& path, std::string* out, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = Reason(("cannot open " + path).c_str());
        return false;
    }
    LineReader reader(file);
    out->clear();
    const bool got = reader.Next(out);
    const bool failed = reader.failed();
    if (failed) *error = path + ": " + reader.error();
    std::fclose(file);
    if (!got && !failed) out->clear();  // an empty file: an empty password
    return !failed;
}

bool LineReader::Fill() {
    // Drops the lines already handed out, so the buffer holds only the unfinished line before more
    // is added.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    // A plain read returns what has arrived, so lines typed or piped in
    // slowly go out one by one instead of waiting for a full chunk.
    char chunk[kChunk];
    long got = 0;
    do {
#ifdef _WIN32
        got = _read(_fileno(stream_), chunk, static_cast<unsigned>(sizeof chunk));
#else
        got = static_cast<long>(::read(fileno(stream_), chunk, sizeof chunk));
#endif
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        end_ = true;
        if (got < 0) {
            failed_ = true;
            error_ = Reason("cannot read the input");
        }
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

bool LineReader::Next(std::string* line) {
    for (;;) {
        // With "a\r\nb" buffered, the first call gives "a" and moves start_ to 3; the next finds
        // no line feed and gives "b" once the stream has ended.
        const std::size_t feed = buffer_.find('\n', start_);
        if (feed != std::string::npos) {
            std::size_t end = feed;
            if (end > start_ && buffer_[end - 1] == '\r') --end;
            line->assign(buffer_, start_, end - start_);
            start_ = feed + 1;
            return true;
        }
        // Keeps input without line feeds from filling memory: the size is checked again after each
        // Fill.
        if (buffer_.size() - start_ > kMaxPayloadBytes) {
            failed_ = true;
            error_ = "a line is longer than the largest message (64 MiB)";
            return false;
        }
        if (end_ || !Fill()) {
            // A read error wins over buffered bytes, so a line cut short by it is not handed out
            // as a whole one.
            if (failed_ || start_ >= buffer_.size()) return false;
            line->assign(buffer_, start_, std::string::npos);
            start_ = buffer_.size();
            return true;
        }
    }
}

}  // namespace cli
}  // namespace nuvix
