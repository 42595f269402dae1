// Windows counts of the process's sockets and threads (the POSIX counts are
// inline in the header).
#include "tests/support/ProcessResources.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>

namespace nuvix {
namespace testing {

// The descriptors that matter to these tests are sockets, and on Windows a
// process also holds many handles that are none (the library's mutexes,
// runtime internals), so the count is of the handle values that name a
// socket. Socket handles are multiples of 4 handed out from the lowest free
// value, so a small test process stays far below the bound.
int OpenDescriptors() {
    constexpr uintptr_t kHighestHandle = 1u << 16;
    int count = 0;
    for (uintptr_t value = 4; value < kHighestHandle; value += 4) {
        int type = 0;
        int size = sizeof type;
        if (getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0) {
            ++count;
        }
    }
    return count;
}

int RunningThreads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace testing
}  // namespace nuvix
#endif  // _WIN32
