// Loopback TCP ports for tests that must name a port before, or instead of,
// something listening on it. POSIX only.
#pragma once

namespace nuvix {
namespace testing {

// A port that was free a moment ago: bound to port 0, read back and closed
// again, for a child process to listen on. 0 when no socket could be had.
int FreeLoopbackPort();

// A port bound but never listened on, held for the object's life: connects
// to it are refused, and meanwhile no other process (tests run in parallel)
// is given it for a listener that would take those connects.
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort();
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

    int Port() const { return port_; }  // 0 when no socket could be had

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace testing
}  // namespace nuvix
