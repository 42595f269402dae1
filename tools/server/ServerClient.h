// One client connection of the reference server: its socket, the bytes not
// yet cut into lines, its login state and its subscriptions.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace nuvix {
namespace server {

struct ServerClient {
    int fd = -1;
    std::string pending;            // received bytes after the last line feed
    std::string token;              // the init token sent to this client
    int32_t seed = 0;               // scramble seed derived from the token
    bool authorized = false;
    std::string loginName;
    std::set<std::string> channels;  // four-byte channel codes
    std::set<std::string> subjects;  // subject names without their %T/%Q prefix
    bool closing = false;
};

}  // namespace server
}  // namespace nuvix
