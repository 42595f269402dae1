#include "platform/Thread.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace nuvix {

// The handle also carries what the new thread needs to start. It has two
// owners: the caller (until JoinThread or DetachThread) and the new thread
// (until it has read proc and argument); the last to let go frees it. That
// is the caller as a rule (always with JoinThread), so a thread whose own
// work never allocates never touches the heap: its first malloc or free would
// have the C library set up a heap arena for it, pages that an idle link
// would hold for nothing.
struct ThreadHandle {
    pthread_t thread;
    ThreadProc proc;
    void* argument;
    std::atomic<int> owners{2};
};

namespace {

std::atomic<uint32_t> nextThreadId{1};

void LetGo(ThreadHandle* handle) {
    if (handle->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete handle;
}

void* RunThread(void* raw) {
    ThreadHandle* handle = static_cast<ThreadHandle*>(raw);
    const ThreadProc proc = handle->proc;
    void* argument = handle->argument;
    LetGo(handle);
    proc(argument);
    return nullptr;
}

}  // namespace

ThreadHandle* StartThread(ThreadProc proc, void* argument, uint32_t* threadId) {
    ThreadHandle* handle = new (std::nothrow) ThreadHandle{};
    if (handle == nullptr) return nullptr;
    handle->proc = proc;
    handle->argument = argument;
    if (pthread_create(&handle->thread, nullptr, RunThread, handle) != 0) {
        delete handle;
        return nullptr;
    }
    if (threadId != nullptr) *threadId = nextThreadId.fetch_add(1);
    return handle;
}

void JoinThread(ThreadHandle* thread) {
    if (thread == nullptr) return;
    pthread_join(thread->thread, nullptr);
    LetGo(thread);
}

void DetachThread(ThreadHandle* thread) {
    if (thread == nullptr) return;
    pthread_detach(thread->thread);
    LetGo(thread);
}

bool IsCurrentThread(const ThreadHandle* thread) {
    return thread != nullptr && pthread_equal(thread->thread, pthread_self()) != 0;
}

void SleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec request{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

}  // namespace nuvix
