#include "connection/Nuvix2TCP.h"

namespace nuvix {

// Placeholder until the receive loop lands: ends at once.
void Nuvix2TCP::ReceiveLoop() { channel.Close(); }

}  // namespace nuvix
