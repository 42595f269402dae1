#include "platform/Mutex.h"

#include <pthread.h>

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

int Mutex::Unlock() { return pthread_mutex_unlock(&impl_->mutex) == 0 ? 1 : 0; }

}  // namespace nuvix
