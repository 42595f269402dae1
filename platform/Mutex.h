// Recursive operating-system mutex: no thread owns it at creation, the owner
// may lock it again, and every Lock needs its own Unlock.
#pragma once

namespace nuvix {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits without time limit until the calling thread owns the mutex.
    void Lock();
    // Waits at most `milliseconds` for the mutex; true when the calling
    // thread owns it then (and must Unlock it).
    bool LockWithin(int milliseconds);
    // Releases one ownership; nonzero when that succeeded.
    int Unlock();

private:
    struct Impl;
    Impl* impl_;
};

class MutexGuard {
public:
    explicit MutexGuard(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexGuard() { mutex_.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace nuvix
