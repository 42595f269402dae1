/*
 * Arms a repeating timerfd on construction and closes it on destruction; if setup fails, fd_ is
 * negative and Ok is false.
 */
#include "tools/server/PeriodicTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace nuvix {
namespace server {

PeriodicTimer::PeriodicTimer(int periodMs) : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (fd_ < 0) return;
    itimerspec period{};
    period.it_interval.tv_sec = periodMs / 1000;
    period.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    // A zero it_value would leave the timer disarmed; the first expiry comes one period in.
    period.it_value = period.it_interval;
    if (timerfd_settime(fd_, 0, &period, nullptr) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

PeriodicTimer::~PeriodicTimer() {
    if (fd_ >= 0) close(fd_);
}

void PeriodicTimer::Drain() const {
    uint64_t expirations = 0;
    // One read takes the whole count; the next fails with EAGAIN, ending the loop.
    while (read(fd_, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) {
    }
}

}  // namespace server
}  // namespace nuvix
