/*
 * Asks getpid on every call, so a forked child gets its own id.
 */
#include "platform/ProcessId.h"

#include <unistd.h>

namespace nuvix {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace nuvix
