#include "support/TrafficLog.h"

namespace nuvix {

// Filled in with the traffic log.
void LogOutgoing(const char*) {}
void LogIncoming(const char*) {}
void SetTrafficLogClockForTesting(LocalDateTime (*)()) {}

}  // namespace nuvix
