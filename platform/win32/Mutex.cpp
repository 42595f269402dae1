// Windows backend of the mutex: an unnamed kernel mutex, recursive by nature.
#include "platform/Mutex.h"

#include <windows.h>

#include <new>

namespace nuvix {

struct Mutex::Impl {
    HANDLE handle;
};

Mutex::Mutex() : impl_(new Impl) {
    impl_->handle = CreateMutexW(nullptr, FALSE, nullptr);
    if (impl_->handle == nullptr) {
        delete impl_;
        throw std::bad_alloc();
    }
}

Mutex::~Mutex() {
    CloseHandle(impl_->handle);
    delete impl_;
}

// An abandoned mutex (its owner ended without unlocking) is owned by the
// caller all the same, so WAIT_ABANDONED needs no special treatment.
void Mutex::Lock() { WaitForSingleObject(impl_->handle, INFINITE); }

bool Mutex::LockWithin(int milliseconds) {
    const DWORD wait = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    const DWORD rc = WaitForSingleObject(impl_->handle, wait);
    return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
}

int Mutex::Unlock() { return ReleaseMutex(impl_->handle) != 0 ? 1 : 0; }

}  // namespace nuvix
