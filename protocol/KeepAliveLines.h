// The fixed control lines either end sends as they are (plain, never
// scrambled): the keep-alive ping and its answer, and the client's goodbye.
#pragma once

#include <cstdint>

namespace nuvix {

// A fixed line: its bytes (CR LF included, no zero byte) and its length.
struct FixedLine {
    const char* text;
    int length;
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(text); }
};

constexpr FixedLine kPingLine{"xpin\r\n", 6};
constexpr FixedLine kPongLine{"xpon\r\n", 6};
constexpr FixedLine kQuitLine{"xquit\r\n", 7};

}  // namespace nuvix
