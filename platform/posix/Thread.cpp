#include "platform/Thread.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace nuvix {

struct ThreadHandle {
    pthread_t thread;
};

namespace {

std::atomic<uint32_t> nextThreadId{1};

// What the new thread needs, owned by that thread: the handle may be
// detached and freed before the thread first runs.
struct ThreadStart {
    ThreadProc proc;
    void* argument;
};

void* RunThread(void* raw) {
    ThreadStart* start = static_cast<ThreadStart*>(raw);
    const ThreadProc proc = start->proc;
    void* argument = start->argument;
    delete start;
    proc(argument);
    return nullptr;
}

}  // namespace

ThreadHandle* StartThread(ThreadProc proc, void* argument, uint32_t* threadId) {
    ThreadHandle* handle = new (std::nothrow) ThreadHandle{};
    ThreadStart* start = new (std::nothrow) ThreadStart{proc, argument};
    if (handle == nullptr || start == nullptr ||
        pthread_create(&handle->thread, nullptr, RunThread, start) != 0) {
        delete handle;
        delete start;
        return nullptr;
    }
    if (threadId != nullptr) *threadId = nextThreadId.fetch_add(1);
    return handle;
}

void JoinThread(ThreadHandle* thread) {
    if (thread == nullptr) return;
    pthread_join(thread->thread, nullptr);
    delete thread;
}

void DetachThread(ThreadHandle* thread) {
    if (thread == nullptr) return;
    pthread_detach(thread->thread);
    delete thread;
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
