// A 32-bit counter changed only by interlocked increment and decrement.
#pragma once

#include <cstdint>

namespace nuvix {

class AtomicCounter {
public:
    explicit AtomicCounter(int32_t initial) : value_(initial) {}
    AtomicCounter(const AtomicCounter&) = delete;
    AtomicCounter& operator=(const AtomicCounter&) = delete;

    // Both return the value after the change.
    int32_t Increment();
    int32_t Decrement();
    int32_t Load() const;

private:
    alignas(4) volatile int32_t value_;
};

}  // namespace nuvix
