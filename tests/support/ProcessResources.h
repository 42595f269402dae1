// Counts of the process's open descriptors and threads, for tests that
// prove nothing is left behind. -1 where the system does not tell. On
// Windows the descriptors counted are the process's open sockets
// (ProcessResources.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#ifdef __linux__
#include <dirent.h>
#endif

namespace nuvix {
namespace testing {

#ifdef _WIN32
int OpenDescriptors();
int RunningThreads();
#else
// The entries of a /proc directory; -1 where there is none.
inline int CountEntries(const char* directory) {
#ifdef __linux__
    DIR* dir = opendir(directory);
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
#else
    (void)directory;
    return -1;
#endif
}
// Less the descriptor that opendir holds while the entries are counted.
inline int OpenDescriptors() {
    const int entries = CountEntries("/proc/self/fd");
    return entries > 0 ? entries - 1 : entries;
}
inline int RunningThreads() { return CountEntries("/proc/self/task"); }
#endif

// Polls until value() == expected or the bound passes; returns the last value.
inline int SettlesAt(const std::function<int()>& value, int expected, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int last = value();
    while (last != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        last = value();
    }
    return last;
}

}  // namespace testing
}  // namespace nuvix
