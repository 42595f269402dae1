// The clock the protocol core reads, in milliseconds of a steady clock: the
// connection passes its own (a test seam can stand it still), so the core
// never asks the platform for the time.
#pragma once

#include <cstdint>

namespace nuvix {

class TimeSource {
public:
    virtual uint64_t Now() const = 0;

protected:
    ~TimeSource() = default;
};

}  // namespace nuvix
