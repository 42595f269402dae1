#include "connection/Nuvix2TCP.h"

namespace nuvix {

// Placeholder until routing lands.
void Nuvix2TCP::HandleLine(uint8_t*, int, int) {}

}  // namespace nuvix
