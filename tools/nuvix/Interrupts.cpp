#include <csignal>

#include "tools/nuvix/Commands.h"

namespace nuvix {
namespace cli {
namespace {

// Set by the signal handler, read by the command's waiting loop (a handler
// may do nothing more than this).
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) { interrupted = 1; }

}  // namespace

void CatchInterrupts() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() { return interrupted != 0; }

}  // namespace cli
}  // namespace nuvix
