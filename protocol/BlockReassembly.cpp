#include "connection/Nuvix2TCP.h"

namespace nuvix {

// Placeholders until reassembly lands.
void Nuvix2TCP::HandleChannelBlock(uint8_t*, int, int) {}
void Nuvix2TCP::HandleSubjectBlock(uint8_t*, int, int) {}
void Nuvix2TCP::ExpirePendingMessages() {}

}  // namespace nuvix
