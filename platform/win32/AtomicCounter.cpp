// Windows backend of the counter: the interlocked operations on a LONG, which
// is 32 bits wide on Windows (also in 64-bit processes).
#include "platform/AtomicCounter.h"

#include <windows.h>

namespace nuvix {

static_assert(sizeof(LONG) == sizeof(int32_t), "LONG must be 32 bits wide");

namespace {
volatile LONG* AsLong(volatile int32_t* value) { return reinterpret_cast<volatile LONG*>(value); }
}  // namespace

int32_t AtomicCounter::Increment() { return static_cast<int32_t>(InterlockedIncrement(AsLong(&value_))); }

int32_t AtomicCounter::Decrement() { return static_cast<int32_t>(InterlockedDecrement(AsLong(&value_))); }

int32_t AtomicCounter::Load() const {
    // A compare-exchange that never changes the value reads it with a full barrier.
    return static_cast<int32_t>(InterlockedCompareExchange(AsLong(const_cast<volatile int32_t*>(&value_)), 0, 0));
}

}  // namespace nuvix
