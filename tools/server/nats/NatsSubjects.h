// Backbone keys as NATS subjects. NATS gives '.', '*', '>' and white space
// meanings in a subject, so nothing of a channel code or subject name goes
// into one as it is: a channel key "c:41420000" becomes "P.c.41420000" (the
// code in hex already), a subject key "s:news" becomes "P.s.6e657773" (the
// name's bytes in lowercase hex), P being the prefix. A subject with an
// empty name, which hex would leave an empty token NATS refuses, becomes
// "P.s._".
#pragma once

#include <string>

namespace nuvix {
namespace server {

std::string NatsSubject(const std::string& prefix, const std::string& key);

}  // namespace server
}  // namespace nuvix
