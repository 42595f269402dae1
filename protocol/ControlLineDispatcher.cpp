#include "connection/Nuvix2TCP.h"

namespace nuvix {

// Placeholder until the dispatcher lands.
int Nuvix2TCP::DispatchControlLine(uint8_t*, int, int) { return 0; }

}  // namespace nuvix
