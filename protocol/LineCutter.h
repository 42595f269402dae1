// The line cutter: received bytes in, whole lines out. Every reader of the
// line protocol (the receive loop, the login, the server, the test peers and
// the tools) cuts its stream here, so a line is the same thing everywhere:
// the bytes up to and including the next line feed, at most maxLine of them.
//
// A line longer than maxLine, and an unfinished rest that has reached maxLine
// bytes without a line feed (it could only become such a line), is
// over-long: the handler hears of it, and everything up to and including the
// next line feed is dropped, however many calls later that line feed comes.
// Without the drop, the tail of the line would pass as a line of its own.
//
// The cutter knows no socket and holds no bytes: the caller keeps its buffer
// and offers it again with the next bytes behind the unused rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nuvix {

// Index just past the first line feed in bytes[from, n), or 0 when there is
// none. Most lines are short, so the first blocks are looked at here, sixteen
// bytes at a time (never past n), before a longer line goes to memchr.
inline size_t FindLineEnd(const uint8_t* bytes, size_t from, size_t n) {
    if (from >= n) return 0;
#if defined(__SSE2__)
    constexpr size_t kBlock = 16;
    constexpr int kInlineBlocks = 8;
    const __m128i lineFeed = _mm_set1_epi8('\n');
    for (int k = 0; k < kInlineBlocks && n - from >= kBlock; ++k, from += kBlock) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
        const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeed)));
        if (hits != 0) return from + static_cast<size_t>(__builtin_ctz(hits)) + 1;
    }
    if (from >= n) return 0;
#endif
    const void* lf = std::memchr(bytes + from, '\n', n - from);
    return lf == nullptr ? 0 : static_cast<size_t>(static_cast<const uint8_t*>(lf) - bytes) + 1;
}

namespace cutter {
// A handler may know where a line ends already (a look-ahead found it):
// KnownLineEnd(start) gives the index just past its line feed, or 0. Only
// a handler that has the member is asked.
template <typename Handler>
auto KnownLineEnd(Handler& handler, size_t start, int) -> decltype(handler.KnownLineEnd(start)) {
    return handler.KnownLineEnd(start);
}
template <typename Handler>
size_t KnownLineEnd(Handler&, size_t, long) {
    return 0;
}
}  // namespace cutter

class LineCutter {
public:
    explicit LineCutter(size_t maxLine) : maxLine_(maxLine) {}

    size_t MaxLine() const { return maxLine_; }
    // True while the rest of an over-long line is being dropped.
    bool Dropping() const { return dropping_; }
    // Forgets a drop in progress (a new stream begins).
    void Reset() { dropping_ = false; }

    // Cuts bytes[0, n) (the rest left unused by the previous call first, then
    // the new bytes) and hands each whole line to handler.Line(line, length),
    // line feed included, in order; handler.LongLine(length) hears of each
    // over-long line (length: the line's, or the bytes of an unfinished rest
    // so far). Before each line the cutter asks handler.Stopped() and ends
    // when it answers true, leaving that line unused. Returns the number
    // of bytes used: bytes[used, n) is the start of a line, to be offered
    // again in front of the bytes that follow it.
    template <typename Handler>
    size_t Cut(uint8_t* bytes, size_t n, Handler& handler) {
        size_t start = 0;
        if (dropping_) {
            const size_t end = FindLineEnd(bytes, 0, n);
            if (end == 0) return n;
            dropping_ = false;
            start = end;
        }
        while (start < n && !handler.Stopped()) {
            size_t end = cutter::KnownLineEnd(handler, start, 0);
            if (end == 0) end = FindLineEnd(bytes, start, n);
            if (end == 0) break;
            if (end - start > maxLine_) {
                handler.LongLine(end - start);
            } else {
                handler.Line(bytes + start, end - start);
            }
            start = end;
        }
        if (n - start >= maxLine_ && !handler.Stopped()) {
            handler.LongLine(n - start);
            dropping_ = true;
            return n;
        }
        return start;
    }

    // Takes the first whole line off the front of pending into *line (line
    // feed included); false, with pending kept, when it holds none yet.
    // Over-long lines are dropped on the way, as by Cut.
    bool TakeLine(std::string& pending, std::string* line) {
        OneLine one{line};
        const size_t used = Cut(reinterpret_cast<uint8_t*>(&pending[0]), pending.size(), one);
        pending.erase(0, used);
        return one.taken;
    }

private:
    struct OneLine {
        std::string* out;
        bool taken = false;
        bool Stopped() const { return taken; }
        void Line(const uint8_t* line, size_t length) {
            out->assign(reinterpret_cast<const char*>(line), length);
            taken = true;
        }
        void LongLine(size_t) {}
    };

    size_t maxLine_;
    bool dropping_ = false;
};

// A handler for LineCutter::Cut made of three callables: stopped() -> bool,
// line(uint8_t* line, size_t length) and longLine(size_t length).
template <typename StoppedFn, typename LineFn, typename LongLineFn>
struct CallableLines {
    StoppedFn stopped;
    LineFn line;
    LongLineFn longLine;
    bool Stopped() { return stopped(); }
    void Line(uint8_t* bytes, size_t length) { line(bytes, length); }
    void LongLine(size_t length) { longLine(length); }
};

template <typename StoppedFn, typename LineFn, typename LongLineFn>
CallableLines<StoppedFn, LineFn, LongLineFn> MakeLineHandler(StoppedFn stopped, LineFn line, LongLineFn longLine) {
    return CallableLines<StoppedFn, LineFn, LongLineFn>{stopped, line, longLine};
}

}  // namespace nuvix
