// Wall-clock readings.
#pragma once

#include <cstdint>

namespace nuvix {

// Milliseconds since 1601-01-01 00:00 UTC (the system time in 100-nanosecond
// intervals since then, divided by 10000).
uint64_t NowMilliseconds();

struct LocalDateTime {
    int year;
    int month;   // 1..12
    int day;     // 1..31
    int hour;
    int minute;
    int second;
    int millisecond;
};

// The local date and time, read once.
LocalDateTime ReadLocalDateTime();

}  // namespace nuvix
