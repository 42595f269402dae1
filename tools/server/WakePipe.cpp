/*
 * Turns a signal into a readable descriptor: Signal writes one byte and Drain reads until the pipe
 * is empty, so many signals may end in one wake-up.
 */
#include "tools/server/WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace nuvix {
namespace server {

WakePipe::~WakePipe() {
    for (int fd : fds_) {
        if (fd >= 0) close(fd);
    }
}

bool WakePipe::Open() {
    if (pipe(fds_) != 0) return false;
    for (int fd : fds_) {
        if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
    }
    return true;
}

void WakePipe::Signal() const {
    const char byte = 1;
    const ssize_t ignored = write(fds_[1], &byte, 1);
    (void)ignored;
}

void WakePipe::Drain() const {
    char bytes[64];
    // Ends only because Open made the read end non-blocking.
    while (read(fds_[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace server
}  // namespace nuvix
