/*
 * Gives each close cause its monitor label and decides which causes count as drops, keeping no
 * state.
 */
#include "tools/server/ServerCounters.h"

namespace nuvix {
namespace server {

const char* CloseCauseName(CloseCause cause) {
    switch (cause) {
        case CloseCause::kClientClosed: return "client_closed";
        case CloseCause::kQuit: return "quit";
        case CloseCause::kShutdown: return "shutdown";
        case CloseCause::kReadFailed: return "read_failed";
        case CloseCause::kWriteFailed: return "write_failed";
        case CloseCause::kLongLine: return "long_line";
        case CloseCause::kLoginTimeout: return "login_timeout";
        case CloseCause::kLoginFailures: return "login_failures";
        case CloseCause::kSlowQueue: return "slow_queue";
        case CloseCause::kSlowDrain: return "slow_drain";
        case CloseCause::kMemoryLimit: return "memory_limit";
        case CloseCause::kSilent: return "silent";
        case CloseCause::kOther: return "other";
    }
    // Reached only by a value outside the enumeration; with no default label, compilers can warn
    // about a cause that lacks a case.
    return "other";
}

// Lists the exceptions, so a cause added later counts as a drop in ServerCounters::Drops unless it
// is named here.
bool IsDrop(CloseCause cause) {
    return cause != CloseCause::kClientClosed && cause != CloseCause::kQuit && cause != CloseCause::kShutdown;
}

}  // namespace server
}  // namespace nuvix
