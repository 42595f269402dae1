#include "connection/Nuvix2TCP.h"

namespace nuvix {

// Placeholders until delivery lands.
void Nuvix2TCP::DeliverChannelMessage(const char*, const char*, const uint8_t*, int) {}
void Nuvix2TCP::DeliverSubjectMessage(const char*, const char*, const uint8_t*, int, int, int) {}

}  // namespace nuvix
