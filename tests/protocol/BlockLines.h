// Builders of received data lines for the routing and reassembly tests.
// Subject lines and acknowledgement requests are built plain; a test
// scrambles them with the connection's seed before handing them over, as
// the server would (Scrambled, from the server script helpers).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connection/Nuvix2TCP.h"
#include "protocol/PayloadEncodings.h"
#include "tests/support/ServerScript.h"

namespace nuvix {
namespace testing {

inline std::string IdBytes(uint16_t id) {
    return std::string{static_cast<char>(id >> 8), static_cast<char>(id & 0xFF)};
}

// The escape encoding of raw, in one piece.
inline std::string Escaped(const std::string& raw) {
    std::string out(raw.size() * 2 + 2, '\0');
    int position = 0;
    const int consumed = EscapeEncode(reinterpret_cast<uint8_t*>(&out[0]), &position, static_cast<int>(out.size()),
                                      reinterpret_cast<const uint8_t*>(raw.data()), 0, static_cast<int>(raw.size()));
    if (consumed != static_cast<int>(raw.size())) return std::string();
    out.resize(static_cast<size_t>(position));
    return out;
}

// "ABCD" 0x01 31 id name 0x01 total 0x01 payload CR LF; payload as given
// (already encoded), total as text so that odd totals can be written.
inline std::string ChannelFirstBlock(const std::string& code, uint16_t id, const std::string& name,
                                     const std::string& total, const std::string& payload) {
    return code + '\x01' + '\x1f' + IdBytes(id) + name + '\x01' + total + '\x01' + payload + "\r\n";
}

inline std::string ChannelContinuation(const std::string& code, uint8_t sequence, uint16_t id,
                                       const std::string& payload) {
    return code + '\x01' + static_cast<char>(sequence) + IdBytes(id) + payload + "\r\n";
}

// The subject header up to and including the message id.
inline std::string SubjectHeader(const std::string& name, uint8_t sequence, uint16_t id, uint32_t number) {
    std::string line = "%Az";  // flags without the acknowledgement bit, byte 2 unread
    uint8_t numberBytes[4];
    const int flag = EncodeNumber(numberBytes, 0, number);
    line += static_cast<char>(0x40 | flag);
    line += "wxyz";  // bytes 4..7, unread
    line.append(reinterpret_cast<const char*>(numberBytes), 4);
    line += static_cast<char>(name.size() + 32);
    line += name;
    line += static_cast<char>(sequence);
    line += IdBytes(id);
    return line;
}

inline std::string SubjectFirstBlock(const std::string& name, uint16_t id, const std::string& total,
                                     const std::string& payload, uint32_t number = 0x12345678) {
    return SubjectHeader(name, 31, id, number) + total + '\x01' + payload + "\r\n";
}

inline std::string SubjectContinuation(const std::string& name, uint8_t sequence, uint16_t id,
                                       const std::string& payload) {
    return SubjectHeader(name, sequence, id, 0x12345678) + payload + "\r\n";
}

// Hands the line to the connection from a heap buffer of exactly its size,
// so that any read past the line's end is a heap overflow under ASan.
inline void Feed(Nuvix2TCP& connection, const std::string& line) {
    const size_t n = line.size();
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[n > 0 ? n : 1]);
    if (n > 0) line.copy(reinterpret_cast<char*>(buffer.get()), n);
    connection.HandleLine(buffer.get(), 0, static_cast<int>(n));
}

}  // namespace testing
}  // namespace nuvix
