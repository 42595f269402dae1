// Connect, Disconnect and the receive thread of the link.
#include "api/CNuvix15SELink.h"
#include "connection/Nuvix2TCP.h"

#include <new>
#include <utility>

namespace nuvix {

int CNuvix15SELink::Connect(const char* host, int port, const char* proxyHost, int proxyPort,
                            const char* loginWord1, const char* loginWord2, const char* loginWord3,
                            const char* password) {
    Nuvix2TCP& tcp = EnsureConnection();
    OperationHold hold(*this);
    if (OnReceiveThread()) {
        // A login here would have to wait for the very thread it runs on and
        // would share its receive buffer: it runs after the callback instead.
        return QueueConnect(host, port, proxyHost, proxyPort, loginWord1, loginWord2, loginWord3, password);
    }
    MutexGuard serial(connectLock);
    ThreadHandle* old;
    {
        MutexGuard guard(threadLock);
        old = receiveThread;
        receiveThread = nullptr;
    }
    // End the earlier connection (and anything queued on it); wait for its
    // thread, without threadLock, before the new login touches the receive
    // buffer; joining also frees the handle. A Quit from now on (a
    // Disconnect) ends this attempt.
    if (old != nullptr) tcp.Quit();
    const uint32_t quitMark = tcp.quitCount.load();
    if (old != nullptr) JoinThread(old);
    const int result =
        tcp.Login(host, port, proxyHost, proxyPort, loginWord1, loginWord2, loginWord3, password, &quitMark);
    if (result <= 0) return result;
    MutexGuard guard(threadLock);
    receiveThreadRunning.store(true);
    receiveThread = StartThread(&CNuvix15SELink::ReceiveThreadProc, this, &receiveThreadId);
    if (receiveThread == nullptr) {
        // Without a receive thread nothing would ever be read: fail instead.
        receiveThreadRunning.store(false);
        tcp.Quit();
        tcp.ReportStatus(NUVIX_CONNECT_FAILED, nullptr, nullptr);
        return NUVIX_CONNECT_FAILED;
    }
    return result;
}

int CNuvix15SELink::QueueConnect(const char* host, int port, const char* proxyHost, int proxyPort,
                                 const char* loginWord1, const char* loginWord2, const char* loginWord3,
                                 const char* password) {
    Nuvix2TCP& tcp = *connection.load();
    MutexGuard guard(threadLock);
    // No handle: another thread is waiting for this one to end (a Connect
    // of its own, or the link's end). Refused, without a report: a report
    // would reach a listener that may answer it with another Connect.
    if (receiveThread == nullptr || destroyOnThreadExit) return NUVIX_CONNECT_FAILED;
    try {
        pendingConnect.Set(host, port, proxyHost, proxyPort, loginWord1, loginWord2, loginWord3, password);
    } catch (const std::bad_alloc&) {
        pendingConnect.Clear();
        return NUVIX_CONNECT_FAILED;
    }
    // As with any Connect, the running connection ends first; the loop
    // returns once the callback has.
    tcp.Quit();
    pendingConnect.quitMark = tcp.quitCount.load();
    pendingConnect.queued = true;
    return 0;
}

bool CNuvix15SELink::TakePendingConnect(PendingConnect* out) {
    MutexGuard guard(threadLock);
    const bool live = pendingConnect.queued && receiveThread != nullptr && !destroyOnThreadExit &&
                      connection.load()->quitCount.load() == pendingConnect.quitMark;
    if (live) std::swap(*out, pendingConnect);
    pendingConnect.Clear();
    return live;
}

unsigned CNuvix15SELink::ReceiveThreadProc(void* argument) {
    CNuvix15SELink* link = static_cast<CNuvix15SELink*>(argument);
    MarkReceiveThread(link);
    Nuvix2TCP& tcp = *link->connection.load();
    // receiveThreadRunning was set by Connect before the thread started.
    tcp.ReceiveLoop();
    // A Connect asked for from a callback runs here, on this thread, once
    // the loop has ended; its reports are callbacks on this thread, and a
    // Connect from one of them is queued again (a loop, not a recursion).
    PendingConnect next;
    while (link->TakePendingConnect(&next)) {
        const int result = tcp.Login(next.host.Get(), next.port, next.proxyHost.Get(), next.proxyPort,
                                     next.words[0].Get(), next.words[1].Get(), next.words[2].Get(),
                                     next.password.Get(), &next.quitMark);
        next.Clear();
        if (result > 0) tcp.ReceiveLoop();
    }
    link->receiveThreadRunning.store(false);
    // Only this thread sets the flag after the thread started (from a
    // callback), so reading it here needs no lock.
    if (link->destroyOnThreadExit) delete link;
    return 0;
}

int CNuvix15SELink::Disconnect() { return EnsureConnection().Quit(); }

}  // namespace nuvix
