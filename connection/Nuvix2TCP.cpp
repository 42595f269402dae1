#include "connection/Nuvix2TCP.h"

#include <cstring>
#include <new>

#include "api/NuvixEventListener.h"
#include "platform/Clock.h"
#include "protocol/KeepAliveLines.h"

namespace nuvix {

Nuvix2TCP::Nuvix2TCP(NuvixEventListener* sink)
    : NuvixConnection(sink),
      core(ReceiveCore::Host{sink, *this, *this, scrambleSeed, replyTimeout, authorized}) {}

Nuvix2TCP::~Nuvix2TCP() { channel.Close(); }

int Nuvix2TCP::SendRaw(const uint8_t* data, int start, int length) {
    return SendInEpoch(data, start, length, loginEpoch.load());
}

int Nuvix2TCP::SendInEpoch(const uint8_t* data, int start, int length, uint32_t epoch, int* sentBytes) {
    if (sentBytes != nullptr) *sentBytes = 0;
    if ((epoch & 1u) != 0) return 0;
    return WriteUnderLock(data, start, length, &epoch, sentBytes);
}

int Nuvix2TCP::WriteLine(const uint8_t* data, int start, int length) {
    return WriteUnderLock(data, start, length, nullptr);
}

int Nuvix2TCP::WriteUnderLock(const uint8_t* data, int start, int length, const uint32_t* epoch,
                              int* sentBytes) {
    if (sentBytes != nullptr) *sentBytes = 0;
    if (!StreamIsOpen()) return 0;
    // An application line that comes while a Quit waits to write "xquit"
    // would only go out just before the end; it gives way instead, so that a
    // busy publisher cannot keep the lock from the Quit.
    if (epoch != nullptr && quitsWaiting.load() != 0) return 0;
    ++sendsInFlight;
    int result = 0;
    {
        MutexGuard guard(sendLock);
        if (epoch == nullptr || (loginEpoch.load() == *epoch && quitsWaiting.load() == 0)) {
            int sent = 0;
            result = StreamSendAll(data, start, length, &sent);
            // Part of the line is on the socket and the rest can never follow:
            // the peer would read the next line as its continuation. The
            // connection ends here (the receive loop reports the loss once),
            // and no later line is written on this socket.
            if (result == 0 && sent > 0) StreamClose();
            if (sentBytes != nullptr) *sentBytes = sent;
        }
    }
    --sendsInFlight;
    return result;
}

int Nuvix2TCP::Quit() {
    quitLock.Lock();
    quitRequested = 1;
    ++quitCount;
    quitLock.Unlock();
    // "xquit" goes out after the line being written, if that one ends soon
    // (lines of other threads that still wait give way meanwhile). A write
    // that does not end within the wait is stalled, as with a peer that has
    // stopped reading: the line is skipped, the close below ends that write
    // at once, and the peer sees the end.
    ++quitsWaiting;
    if (sendLock.LockWithin(kQuitLineWaitMs)) {
        WriteLine(kQuitLine.Bytes(), 0, kQuitLine.length);
        sendLock.Unlock();
    }
    --quitsWaiting;
    return StreamClose();
}

bool Nuvix2TCP::QuitRequested() {
    MutexGuard guard(quitLock);
    return quitRequested != 0;
}

uint64_t Nuvix2TCP::Now() const { return clock != nullptr ? clock() : NowMilliseconds(); }

}  // namespace nuvix
