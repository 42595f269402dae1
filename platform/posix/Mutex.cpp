#include "platform/Mutex.h"

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <new>

namespace nuvix {

struct Mutex::Impl {
    pthread_mutex_t mutex;
};

Mutex::Mutex() : impl_(new Impl) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&impl_->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0) {
        delete impl_;
        throw std::bad_alloc();
    }
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&impl_->mutex);
    delete impl_;
}

void Mutex::Lock() { pthread_mutex_lock(&impl_->mutex); }

// Tries again every millisecond rather than pthread_mutex_timedlock, whose
// deadline is on the wall clock: a clock set back would stretch the wait.
bool Mutex::LockWithin(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (pthread_mutex_trylock(&impl_->mutex) == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

int Mutex::Unlock() { return pthread_mutex_unlock(&impl_->mutex) == 0 ? 1 : 0; }

}  // namespace nuvix
