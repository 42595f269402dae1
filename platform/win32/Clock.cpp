// Windows backend of the clock readings.
#include "platform/Clock.h"

#include <windows.h>

namespace nuvix {

// Copying the FILETIME halves into a union avoids reading it as one 64-bit value, for which it may
// be misaligned. The division drops part milliseconds: 25,000 ticks give 2. The reading follows
// the system clock, so setting that can move it back.
uint64_t NowMilliseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;  // 100-nanosecond intervals since 1601-01-01 UTC
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    return static_cast<uint64_t>(ticks.QuadPart) / 10000ULL;
}

LocalDateTime ReadLocalDateTime() {
    SYSTEMTIME local;
    GetLocalTime(&local);
    LocalDateTime result{};
    result.year = local.wYear;
    result.month = local.wMonth;
    result.day = local.wDay;
    result.hour = local.wHour;
    result.minute = local.wMinute;
    result.second = local.wSecond;
    result.millisecond = local.wMilliseconds;
    return result;
}

}  // namespace nuvix
