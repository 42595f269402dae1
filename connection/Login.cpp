#include "connection/Nuvix2TCP.h"

#include "api/Nuvix15SE.h"

namespace nuvix {

// Placeholders until the login lands.
int Nuvix2TCP::Login(const char*, int, const char*, int, const char*, const char*, const char*, const char*) {
    return NUVIX_CONNECT_FAILED;
}
int Nuvix2TCP::ProxyHandshake(const char*) { return 0; }
int Nuvix2TCP::ReadReplyLine(uint8_t*, int) { return -160; }
int Nuvix2TCP::HandleInitLine(uint8_t*, int, int) { return -199; }

}  // namespace nuvix
