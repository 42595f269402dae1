// Windows backend of the critical section (re-entrant on its owner thread).
#include "platform/CriticalSection.h"

#include <windows.h>

namespace nuvix {

struct CriticalSection::Impl {
    CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : impl_(new Impl) { InitializeCriticalSection(&impl_->section); }

CriticalSection::~CriticalSection() {
    DeleteCriticalSection(&impl_->section);
    delete impl_;
}

void CriticalSection::Enter() { EnterCriticalSection(&impl_->section); }

void CriticalSection::Leave() { LeaveCriticalSection(&impl_->section); }

}  // namespace nuvix
