// The link object: the one implementation of INuvix15SELink. It counts its
// references, owns the connection object, relays the connection's events to
// the application's listener and runs the receive thread.
//
// Locks: listenerLock serialises writes of `listener` and Unadvise's
// comparison (the relay's reads take no lock: the pointer is atomic) and is never held during a callback. threadLock guards the receive
// thread's handle and the pending Connect; it is held only briefly, never
// while a thread is waited for. connectLock serialises the Connect calls of
// application threads (it is held while the old receive thread is waited
// for, and no callback path takes it).
//
// Lifetime: `holds` counts one for all the application's references
// together plus one for each operation in progress that may call back on
// its own thread (Connect and the subject subscriptions). The last Release
// drops the listener at once; the link is destroyed when the last hold
// goes, so a listener may release the last reference inside any callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "api/Nuvix15SE.h"
#include "api/NuvixEventListener.h"
#include "api/PendingConnect.h"
#include "platform/AtomicCounter.h"
#include "platform/CriticalSection.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

namespace nuvix {

class Nuvix2TCP;

constexpr const char* kLibraryVersion = NUVIX15SE_VERSION_STRING;

class CNuvix15SELink final : public INuvix15SELink, public NuvixEventListener {
public:
    CNuvix15SELink();

    // INuvix15SELink, in slot order.
    void AddRef() override;
    void Release() override;
    bool Advise(ApplicationListener* listener, int* cookie) override;
    bool Unadvise(int cookie) override;
    int Connect(const char* host, int port, const char* proxyHost, int proxyPort, const char* loginWord1,
                const char* loginWord2, const char* loginWord3, const char* password) override;
    int Disconnect() override;
    int SubscribeChannels(const char* channelList) override;
    int UnsubscribeChannels(const char* channelList) override;
    int SubscribeSubjects(const char* subjectList) override;
    int UnsubscribeSubjects(const char* subjectList) override;
    int PublishChannelMessage(const char* channelName, const char* messageName, const unsigned char* data,
                              int length) override;
    int PublishSubjectMessage(const char* subjectName, const unsigned char* data, int length) override;
    int EncodePacked(char* out, int unused, const unsigned char* data, int length) override;
    int DecodePacked(unsigned char* out, int unused, const char* text, int length) override;
    int EncodeEscaped(char* out, int start, const unsigned char* data, int length) override;
    int DecodeEscaped(unsigned char* out, int unused, const char* text, int length) override;
    int SetBlockDelay(int milliseconds) override;
    int GetBlockDelay() override;
    int SetBlockSize(int bytes) override;
    int GetBlockSize() override;
    int SetKeepAliveTimeout(int seconds) override;
    int GetKeepAliveTimeout() override;
    const char* GetVersion() override;
    int PublishMessages(const NuvixMessage* messages, int count, int* results) override;

    // NuvixEventListener: the relay to the application's listener.
    void OnStatus(int code, const char* text) override;
    void OnChannelMessage(const char* channelCode, int channelLength, const char* messageName,
                          const unsigned char* data, int length) override;
    void OnSubjectMessage(const char* subject, const char* headerText, const unsigned char* data, int length,
                          int number1, int number2) override;

    // Creates the connection object on first use.
    Nuvix2TCP& EnsureConnection();
    // For tests: the connection object, or null when none was made yet.
    Nuvix2TCP* ConnectionForTesting() const { return connection.load(); }
    bool ReceiveThreadRunning() const { return receiveThreadRunning.load(); }

private:
    // Keeps the link alive while an operation that may call back runs.
    class OperationHold {
    public:
        explicit OperationHold(CNuvix15SELink& link) : link_(link) { ++link_.holds; }
        ~OperationHold() { link_.Unhold(); }
        OperationHold(const OperationHold&) = delete;
        OperationHold& operator=(const OperationHold&) = delete;

    private:
        CNuvix15SELink& link_;
    };

    ~CNuvix15SELink();
    void Unhold();
    // Destroys the link, or, on its own receive thread, lets that thread do
    // it when its loop has ended.
    void Destroy();
    // Connect from a callback on the receive thread: queued for the thread
    // to run once the callback and the running loop have ended.
    int QueueConnect(const char* host, int port, const char* proxyHost, int proxyPort, const char* loginWord1,
                     const char* loginWord2, const char* loginWord3, const char* password);
    // On the receive thread after a loop: takes a queued Connect that no
    // later Quit has cancelled. False when there is none.
    bool TakePendingConnect(PendingConnect* out);
    static unsigned ReceiveThreadProc(void* argument);
    ApplicationListener* CurrentListener();
    // True on this link's own receive thread (for calls from a callback).
    bool OnReceiveThread() const;
    static void MarkReceiveThread(const CNuvix15SELink* link);

    const char* const version = kLibraryVersion;
    // Owned; made once by EnsureConnection under creationLock, deleted by the
    // destructor. Atomic so that later calls read it without the lock.
    std::atomic<Nuvix2TCP*> connection{nullptr};
    CriticalSection creationLock;
    // Written under listenerLock (and compared with a cookie under it); read
    // by the relay without it, hence atomic.
    std::atomic<ApplicationListener*> listener{nullptr};
    CriticalSection listenerLock;
    uint32_t receiveThreadId = 0;
    // Guarded by threadLock. Null while no receive thread was started, and
    // while a Connect or the destruction waits for the thread to end.
    ThreadHandle* receiveThread = nullptr;
    AtomicCounter refCount{1};
    std::atomic<int> holds{1};
    // Set by the one Unhold that destroys: a callback still running during
    // the destruction may call in and take and drop a hold again.
    std::atomic<bool> destroying{false};
    std::atomic<bool> receiveThreadRunning{false};
    Mutex threadLock;
    Mutex connectLock;
    PendingConnect pendingConnect;  // guarded by threadLock
    // Set (under threadLock) when the last hold went on the receive thread:
    // that thread destroys the link once its loop has ended.
    bool destroyOnThreadExit = false;
};

}  // namespace nuvix
