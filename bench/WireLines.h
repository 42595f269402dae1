// Lines as the server sends them, for the receive benchmarks: escape-encoded
// data and a scrambled subject message complete in its first block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
