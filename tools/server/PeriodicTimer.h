// A descriptor that becomes readable every period (a timerfd), so that the
// loop's timers are one more descriptor with its handler.
#pragma once

namespace nuvix {
namespace server {

class PeriodicTimer {
public:
    explicit PeriodicTimer(int periodMs);
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Takes the expirations, so the descriptor waits for the next one.
    void Drain() const;

private:
    int fd_ = -1;
};

}  // namespace server
}  // namespace nuvix
