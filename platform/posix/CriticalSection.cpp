#include "platform/CriticalSection.h"

#include <pthread.h>

#include <new>

namespace nuvix {

struct CriticalSection::Impl {
    pthread_mutex_t mutex;
};

CriticalSection::CriticalSection() : impl_(new Impl) {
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

CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(&impl_->mutex);
    delete impl_;
}

void CriticalSection::Enter() { pthread_mutex_lock(&impl_->mutex); }

void CriticalSection::Leave() { pthread_mutex_unlock(&impl_->mutex); }

}  // namespace nuvix
