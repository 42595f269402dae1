#include "platform/Thread.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace nuvix {

struct ThreadHandle {
    pthread_t thread;
    ThreadProc proc;
    void* argument;
};

namespace {

std::atomic<uint32_t> nextThreadId{1};

void* RunThread(void* raw) {
    ThreadHandle* handle = static_cast<ThreadHandle*>(raw);
    // Copy what the thread needs: a detached handle may be freed meanwhile.
    ThreadProc proc = handle->proc;
    void* argument = handle->argument;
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
