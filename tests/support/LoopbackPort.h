// A loopback TCP port that was free a moment ago: bound to port 0, read back
// and closed again. For tests that must name a port before something listens
// on it (a child process, a port that must refuse connections). POSIX only.
#pragma once

namespace nuvix {
namespace testing {

// 0 when no socket could be had.
int FreeLoopbackPort();

}  // namespace testing
}  // namespace nuvix
