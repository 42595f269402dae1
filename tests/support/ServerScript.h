// Helpers that play the message server's side of the protocol on a
// ScriptedPeer: the login exchange and the line scramble.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/LineScramble.h"
#include "protocol/LoginLines.h"
#include "support/PasswordCrypt.h"
#include "tests/support/ScriptedPeer.h"

namespace nuvix {
namespace testing {

inline std::string Scrambled(std::string line, int32_t seed) {
    ScrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), seed);
    return line;
}

inline std::string Unscrambled(std::string line, int32_t seed) {
    UnscrambleLine(reinterpret_cast<uint8_t*>(&line[0]), 0, static_cast<int>(line.size()), seed);
    return line;
}

// The xlogin line a client must send for these words under this token.
inline std::string ExpectedLogin(const std::string& token, const char* w1, const char* w2, const char* w3,
                                 const char* password) {
    char response[kPasswordCryptSize];
    PasswordCrypt(password, token.c_str(), response);
    return LoginLine(w1, w2, w3, response);
}

// Accepts a client, sends the init line with token and returns the client's
// login line, unscrambled (empty when none came).
inline std::string ServeLogin(ScriptedPeer& peer, const std::string& token) {
    if (!peer.Accept()) return std::string();
    peer.Send(InitLine(token));
    const std::string line = peer.ReadLine();
    return line.empty() ? line : Unscrambled(line, ComputeScrambleSeed(token.c_str()));
}

}  // namespace testing
}  // namespace nuvix
