/*
 * Changes and reads the counter through sequentially consistent atomic builtins, so all threads
 * see its changes in one order.
 */
#include "platform/AtomicCounter.h"

namespace nuvix {

int32_t AtomicCounter::Increment() {
    return __atomic_add_fetch(&value_, 1, __ATOMIC_SEQ_CST);
}

int32_t AtomicCounter::Decrement() {
    return __atomic_sub_fetch(&value_, 1, __ATOMIC_SEQ_CST);
}

int32_t AtomicCounter::Load() const {
    return __atomic_load_n(&value_, __ATOMIC_SEQ_CST);
}

}  // namespace nuvix
