// Windows backend of the process identity.
#include "platform/ProcessId.h"

#include <windows.h>

namespace nuvix {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

}  // namespace nuvix
