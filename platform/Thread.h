// Threads: start, wait for the end, and ask whether the caller is a given thread.
#pragma once

#include <cstdint>

namespace nuvix {

using ThreadProc = unsigned (*)(void* argument);

struct ThreadHandle;

// Starts proc(argument) on a new thread with default attributes. Returns null
// when no thread could be started; otherwise a handle that must be passed to
// exactly one of JoinThread or DetachThread. *threadId receives a 32-bit id.
ThreadHandle* StartThread(ThreadProc proc, void* argument, uint32_t* threadId);

// Waits without time limit for the thread to end, then frees the handle.
void JoinThread(ThreadHandle* thread);

// Frees the handle without waiting; the thread runs on and cleans up itself.
void DetachThread(ThreadHandle* thread);

// True when the calling thread is the one behind the handle.
bool IsCurrentThread(const ThreadHandle* thread);

void SleepMilliseconds(int milliseconds);

}  // namespace nuvix
