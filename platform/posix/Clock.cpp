/*
 * Both readings come from CLOCK_REALTIME, so a later call can return an earlier time after the
 * clock is set back.
 */
#include "platform/Clock.h"

#include <sys/time.h>
#include <time.h>

namespace nuvix {

namespace {
// Seconds between 1601-01-01 and 1970-01-01, both UTC.
constexpr uint64_t kEpochGapSeconds = 11644473600ULL;
}  // namespace

uint64_t NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t seconds = static_cast<uint64_t>(now.tv_sec) + kEpochGapSeconds;
    // Part milliseconds are cut off, not rounded: 1,999,999 ns adds 1 ms.
    return seconds * 1000ULL + static_cast<uint64_t>(now.tv_nsec) / 1000000ULL;
}

LocalDateTime ReadLocalDateTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    const time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    LocalDateTime result{};
    // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    result.millisecond = static_cast<int>(now.tv_nsec / 1000000L);
    return result;
}

}  // namespace nuvix
