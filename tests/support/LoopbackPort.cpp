/*
 * Picks loopback TCP ports by binding a socket to port 0, which lets the system choose, and holds
 * each for as long as its object lives.
 */
#ifndef _WIN32

#include "tests/support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nuvix {
namespace testing {

RefusingLoopbackPort::RefusingLoopbackPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

RefusingLoopbackPort::~RefusingLoopbackPort() {
    if (fd_ >= 0) close(fd_);
}

// The temporary lasts until Port has been read, then its destructor frees the port.
int FreeLoopbackPort() { return RefusingLoopbackPort().Port(); }

}  // namespace testing
}  // namespace nuvix

#endif
