// Windows backend of the threads: started through the C runtime, so that the
// runtime's per-thread state is set up and freed with the thread.
#include "platform/Thread.h"

#include <windows.h>

#include <process.h>

#include <new>

namespace nuvix {

struct ThreadHandle {
    HANDLE handle;
    unsigned id;
};

namespace {

// What the new thread needs, owned by the thread itself: a detached handle
// may be freed before the thread has even started.
struct StartBlock {
    ThreadProc proc;
    void* argument;
};

unsigned __stdcall RunThread(void* raw) {
    StartBlock* start = static_cast<StartBlock*>(raw);
    const ThreadProc proc = start->proc;
    void* const argument = start->argument;
    delete start;
    return proc(argument);
}

}  // namespace

ThreadHandle* StartThread(ThreadProc proc, void* argument, uint32_t* threadId) {
    ThreadHandle* handle = new (std::nothrow) ThreadHandle{};
    StartBlock* start = new (std::nothrow) StartBlock{proc, argument};
    if (handle == nullptr || start == nullptr) {
        delete handle;
        delete start;
        return nullptr;
    }
    const uintptr_t raw = _beginthreadex(nullptr, 0, RunThread, start, 0, &handle->id);
    if (raw == 0) {
        delete start;
        delete handle;
        return nullptr;
    }
    handle->handle = reinterpret_cast<HANDLE>(raw);
    if (threadId != nullptr) *threadId = handle->id;
    return handle;
}

void JoinThread(ThreadHandle* thread) {
    if (thread == nullptr) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

void DetachThread(ThreadHandle* thread) {
    if (thread == nullptr) return;
    CloseHandle(thread->handle);
    delete thread;
}

bool IsCurrentThread(const ThreadHandle* thread) {
    return thread != nullptr && thread->id == GetCurrentThreadId();
}

void SleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0) return;
    Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace nuvix
