// The identity of the running process.
#pragma once

#include <cstdint>

namespace nuvix {

// The operating system's id of the calling process. It changes in a child
// made by fork, which is how state kept per process notices the copy.
uint32_t CurrentProcessId();

}  // namespace nuvix
