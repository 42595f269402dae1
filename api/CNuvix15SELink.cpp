#include "api/CNuvix15SELink.h"

#include "connection/Nuvix2TCP.h"

namespace nuvix {

CNuvix15SELink::CNuvix15SELink() = default;

CNuvix15SELink::~CNuvix15SELink() {
    Nuvix2TCP* const tcp = connection.load();
    ThreadHandle* thread;
    {
        // Taken out first: a Connect from a callback on the thread is then
        // refused, and the Quit below cancels one queued before.
        MutexGuard guard(threadLock);
        thread = receiveThread;
        receiveThread = nullptr;
    }
    if (tcp != nullptr) tcp->Quit();
    if (thread != nullptr) JoinThread(thread);
    delete tcp;
}

void CNuvix15SELink::AddRef() { refCount.Increment(); }

void CNuvix15SELink::Release() {
    if (refCount.Decrement() != 0) return;
    // The application has let go: no further callback starts, even while an
    // operation in progress keeps the link alive a little longer.
    {
        CriticalSectionGuard guard(listenerLock);
        listener.store(nullptr);
    }
    Unhold();
}

void CNuvix15SELink::Unhold() {
    if (holds.fetch_sub(1) == 1 && !destroying.exchange(true)) Destroy();
}

void CNuvix15SELink::Destroy() {
    if (!OnReceiveThread()) {
        delete this;
        return;
    }
    // On our own receive thread, which cannot wait for itself to end: end
    // the connection and let the thread destroy the link once its loop has
    // returned.
    connection.load()->Quit();
    MutexGuard guard(threadLock);
    if (receiveThread != nullptr) DetachThread(receiveThread);
    receiveThread = nullptr;
    pendingConnect.Clear();
    destroyOnThreadExit = true;
}

namespace {
// The link whose receive loop runs on this thread, set by the thread itself
// before its first callback. Asking the thread, rather than comparing with
// the link's thread handle, needs no lock and is right from the very first
// callback: Connect stores the handle only after the thread has started, and
// a callback may come before that.
thread_local const CNuvix15SELink* receiveLinkOfThisThread = nullptr;
}  // namespace

void CNuvix15SELink::MarkReceiveThread(const CNuvix15SELink* link) { receiveLinkOfThisThread = link; }

bool CNuvix15SELink::OnReceiveThread() const { return receiveLinkOfThisThread == this; }

bool CNuvix15SELink::Advise(ApplicationListener* newListener, int* cookie) {
    if (newListener == nullptr) return false;
    CriticalSectionGuard guard(listenerLock);
    listener.store(newListener);
    if (cookie != nullptr) {
        *cookie = static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(newListener)));
    }
    return true;
}

bool CNuvix15SELink::Unadvise(int cookie) {
    // Compared under the lock: an Advise that comes between a comparison
    // outside it and the store would register a listener that a stale
    // cookie then removes.
    CriticalSectionGuard guard(listenerLock);
    const uint32_t held = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(listener.load()));
    if (held != static_cast<uint32_t>(cookie)) return false;
    listener.store(nullptr);
    return true;
}

const char* CNuvix15SELink::GetVersion() { return version; }

Nuvix2TCP& CNuvix15SELink::EnsureConnection() {
    // Two application threads may make their first call at the same time:
    // the object is made once, under creationLock, and published through
    // the atomic pointer so later calls take no lock.
    if (Nuvix2TCP* made = connection.load(std::memory_order_acquire)) return *made;
    CriticalSectionGuard guard(creationLock);
    Nuvix2TCP* made = connection.load(std::memory_order_relaxed);
    if (made == nullptr) {
        made = new Nuvix2TCP(static_cast<NuvixEventListener*>(this));
        connection.store(made, std::memory_order_release);
    }
    return *made;
}

// Read without listenerLock: the pointer is atomic and written only under
// the lock, so a callback that starts after Unadvise (or Release) has
// returned reads null, as it would with the lock.
ApplicationListener* CNuvix15SELink::CurrentListener() { return listener.load(); }

void CNuvix15SELink::OnStatus(int code, const char* text) {
    if (ApplicationListener* target = CurrentListener()) target->OnStatus(code, text);
}

void CNuvix15SELink::OnChannelMessage(const char* channelCode, int channelLength, const char* messageName,
                                      const unsigned char* data, int length) {
    if (ApplicationListener* target = CurrentListener()) {
        target->OnChannelMessage(channelCode, channelLength, messageName, data, length);
    }
}

void CNuvix15SELink::OnSubjectMessage(const char* subject, const char*, const unsigned char* data, int length,
                                      int, int) {
    if (ApplicationListener* target = CurrentListener()) target->OnSubjectMessage(subject, data, length);
}

}  // namespace nuvix
