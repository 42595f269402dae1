// Limits of the three settings the application may change. Each setter maps
// any argument to a valid value: 0 or less leaves the setting unchanged,
// values below the floor become the floor, values above the ceiling the
// ceiling.
#pragma once

namespace nuvix {

struct SettingLimits {
    int floor;
    int ceiling;
};

constexpr SettingLimits kBlockDelayLimits{10, 300};           // milliseconds
constexpr SettingLimits kBlockSizeLimits{16, 1012};           // bytes
constexpr SettingLimits kKeepAliveTimeoutLimits{20, 86400};   // seconds

constexpr int kDefaultBlockDelay = 100;
constexpr int kDefaultBlockSize = 1012;
constexpr int kDefaultKeepAliveTimeout = 70;
constexpr int kSubjectBlockSize = 5120;
constexpr int kDefaultReplyTimeout = 5000;

// The value a setting holds after a setter call with `requested`.
constexpr int ClampSetting(int current, int requested, SettingLimits limits) {
    return requested <= 0                ? current
           : requested < limits.floor   ? limits.floor
           : requested > limits.ceiling ? limits.ceiling
                                         : requested;
}

}  // namespace nuvix
