// On POSIX a critical section is the same recursive in-process lock as the
// Mutex; only Windows has two kinds.
#include "platform/CriticalSection.h"

#include "platform/Mutex.h"

namespace nuvix {

struct CriticalSection::Impl {
    Mutex mutex;
};

CriticalSection::CriticalSection() : impl_(new Impl) {}

CriticalSection::~CriticalSection() { delete impl_; }

void CriticalSection::Enter() { impl_->mutex.Lock(); }

void CriticalSection::Leave() { impl_->mutex.Unlock(); }

}  // namespace nuvix
