// Lines as the server sends them, for the receive benchmarks: escape-encoded
// data, text that escapes often, and a scrambled subject message complete in
// its first block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "protocol/LineScramble.h"
#include "protocol/PayloadEncodings.h"

namespace nuvix {
namespace bench {

// count bytes of data from `from` on, escape-encoded.
inline std::string Escaped(const std::string& data, size_t from, size_t count) {
    std::string out(count * 2 + 2, '\0');
    int position = 0;
    const int consumed = nuvix::EscapeEncode(reinterpret_cast<uint8_t*>(&out[0]), &position,
                                             static_cast<int>(out.size()),
                                             reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(from),
                                             static_cast<int>(count));
    if (consumed != static_cast<int>(count)) std::abort();
    out.resize(static_cast<size_t>(position));
    return out;
}

// Text as a user writes it: lines of about 80 bytes, and every eighth or
// so letter a two-byte one. Some of those end in a byte of the high special
// range (0x8A..0x8E) and every line feed is a low special, so the escaped
// form has a marker or a special every few dozen bytes.
inline std::string LetterText(std::mt19937& rng, size_t size) {
    static const char kPlain[] = "abcdefghijklmnopqrstuvwxyz  ,.";
    static const char* const kTwoByte[] = {"\xC4\x8D", "\xC4\x8C", "\xC4\x8E", "\xC4\x9B", "\xC5\x99",
                                           "\xC5\xA1", "\xC5\xBE", "\xC3\xA1", "\xC3\xA9", "\xC4\x8A"};
    std::uniform_int_distribution<size_t> plain(0, sizeof kPlain - 2);
    std::uniform_int_distribution<size_t> twoByte(0, sizeof kTwoByte / sizeof kTwoByte[0] - 1);
    std::uniform_int_distribution<int> roll(0, 79);
    std::string s;
    size_t lineStart = 0;
    while (s.size() < size) {
        const int r = roll(rng);
        if (s.size() - lineStart >= 72 && r < 16) {
            s += '\n';
            lineStart = s.size();
        } else if (r < 10) {
            s += kTwoByte[twoByte(rng)];
        } else {
            s += kPlain[plain(rng)];
        }
    }
    s.resize(size);
    return s;
}

// A subject message complete in its first block, scrambled as the server
// sends it. Every header byte from position 3 on is non-zero, because the
// scramble does not survive a zero byte there.
inline std::string SubjectLine(const std::string& data, uint16_t id, int32_t seed) {
    std::string line = "%Az";
    uint8_t number[4];
    const int flag = nuvix::EncodeNumber(number, 0, 0x01020304u);
    line += static_cast<char>(0x40 | flag);
    line += "wxyz";
    line.append(reinterpret_cast<const char*>(number), 4);
    const std::string name = "market.quotes";
    line += static_cast<char>(name.size() + 32);
    line += name;
    line += static_cast<char>(31);
    line += static_cast<char>(id >> 8);
    line += static_cast<char>(id & 0xFF);
    line += std::to_string(data.size()) + "\x01" + Escaped(data, 0, data.size()) + "\r\n";
    nuvix::ScrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), seed);
    return line;
}

}  // namespace bench
}  // namespace nuvix
