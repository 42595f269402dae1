// Connect, Disconnect and the receive thread of the link.
#include "api/CNuvix15SELink.h"
#include "connection/Nuvix2TCP.h"

namespace nuvix {

int CNuvix15SELink::Connect(const char* host, int port, const char* proxyHost, int proxyPort,
                            const char* loginWord1, const char* loginWord2, const char* loginWord3,
                            const char* password) {
    Nuvix2TCP& tcp = EnsureConnection();
    if (OnReceiveThread()) {
        // A login from inside a callback would have to wait for the very
        // thread it runs on, and would share its receive buffer: refused.
        tcp.ReportStatus(NUVIX_CONNECT_FAILED, nullptr, nullptr);
        return NUVIX_CONNECT_FAILED;
    }
    MutexGuard guard(threadLock);
    if (receiveThread != nullptr) {
        // End the earlier connection and wait for its thread before the new
        // login touches the receive buffer; joining also frees the handle.
        tcp.Quit();
        JoinThread(receiveThread);
        receiveThread = nullptr;
    }
    const int result = tcp.Login(host, port, proxyHost, proxyPort, loginWord1, loginWord2, loginWord3, password);
    if (result <= 0) return result;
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

unsigned CNuvix15SELink::ReceiveThreadProc(void* argument) {
    CNuvix15SELink* link = static_cast<CNuvix15SELink*>(argument);
    MarkReceiveThread(link);
    // receiveThreadRunning was set by Connect before the thread started.
    link->connection.load()->ReceiveLoop();
    link->receiveThreadRunning.store(false);
    // Only this thread sets the flag (from a callback), so reading it here
    // needs no lock.
    if (link->destroyOnThreadExit) delete link;
    return 0;
}

int CNuvix15SELink::Disconnect() { return EnsureConnection().Quit(); }

}  // namespace nuvix
