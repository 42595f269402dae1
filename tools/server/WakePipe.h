// A non-blocking pipe that makes a poll loop wake up: Signal from any thread
// makes ReadFd readable, Drain (on the polling thread) empties it again.
#pragma once

namespace nuvix {
namespace server {

class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool Open();
    int ReadFd() const { return fds_[0]; }
    // Never blocks: a full pipe is readable already.
    void Signal() const;
    void Drain() const;

private:
    int fds_[2] = {-1, -1};
};

}  // namespace server
}  // namespace nuvix
