#include "connection/Nuvix.h"

namespace nuvix {

// Message ids come from the library's own generator (NextMessageId); the
// connection leaves the C library generator, which belongs to the
// application, alone.
Nuvix::Nuvix() = default;

Nuvix::~Nuvix() = default;

}  // namespace nuvix
