#include "connection/Nuvix2TCP.h"

#include <cstring>
#include <new>

#include "api/NuvixEventListener.h"
#include "platform/Clock.h"
#include "protocol/KeepAliveLines.h"

namespace nuvix {

Nuvix2TCP::Nuvix2TCP(NuvixEventListener* sink)
    : NuvixConnection(sink),
      receiveBuffer(new (std::nothrow) uint8_t[kReceiveCapacity]()),
      core(ReceiveCore::Host{sink, *this, *this, scrambleSeed, replyTimeout, authorized}) {}

Nuvix2TCP::~Nuvix2TCP() { channel.Close(); }

int Nuvix2TCP::SendRaw(const uint8_t* data, int start, int length) {
    return SendInEpoch(data, start, length, loginEpoch.load());
}

int Nuvix2TCP::SendInEpoch(const uint8_t* data, int start, int length, uint32_t epoch) {
    if ((epoch & 1u) != 0) return 0;
    return WriteUnderLock(data, start, length, &epoch);
}

int Nuvix2TCP::WriteLine(const uint8_t* data, int start, int length) {
    return WriteUnderLock(data, start, length, nullptr);
}

int Nuvix2TCP::WriteUnderLock(const uint8_t* data, int start, int length, const uint32_t* epoch) {
    if (!StreamIsOpen()) return 0;
    ++sendsInFlight;
    int result = 0;
    {
        MutexGuard guard(sendLock);
        if (epoch == nullptr || loginEpoch.load() == *epoch) result = StreamSendAll(data, start, length);
    }
    --sendsInFlight;
    return result;
}

int Nuvix2TCP::Quit() {
    quitLock.Lock();
    quitRequested = 1;
    ++quitCount;
    quitLock.Unlock();
    // With another write under way the line could only go out after it; the
    // close below ends that write at once instead, and the peer sees the end.
    if (sendsInFlight.load() == 0) WriteLine(kQuitLine.Bytes(), 0, kQuitLine.length);
    return StreamClose();
}

bool Nuvix2TCP::QuitRequested() {
    MutexGuard guard(quitLock);
    return quitRequested != 0;
}

uint64_t Nuvix2TCP::Now() const { return clock != nullptr ? clock() : NowMilliseconds(); }

}  // namespace nuvix
