#include "connection/NuvixConnection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/NuvixEventListener.h"
#include "platform/Mutex.h"
#include "protocol/PartialMessage.h"
#include "support/HashPageStore.h"

namespace nuvix {

NuvixConnection::NuvixConnection(NuvixEventListener* sink)
    : eventSink(sink), pendingStore(new HashPageStore), pendingLock(new Mutex) {}

NuvixConnection::~NuvixConnection() = default;

void NuvixConnection::ReportStatus(int code, const char* detail, const char* message) {
    if (eventSink == nullptr) return;
    const size_t d = detail != nullptr ? std::strlen(detail) : 0;
    const size_t m = message != nullptr ? std::strlen(message) : 0;
    if (d == 0 && m == 0) {
        eventSink->OnStatus(code, nullptr);
        return;
    }
    const size_t size = d + m + 4;
    char* text = static_cast<char*>(std::calloc(size, 1));
    if (text == nullptr) return;
    if (d > 0 && m > 0) {
        std::snprintf(text, size, "%s - %s", detail, message);
    } else {
        std::snprintf(text, size, "%s", d != 0 ? detail : message);
    }
    eventSink->OnStatus(code, text);
    std::free(text);
}

int NuvixConnection::SetBlockDelay(int milliseconds) {
    const int value = ClampSetting(blockDelay.load(), milliseconds, kBlockDelayLimits);
    blockDelay.store(value);
    return value;
}

int NuvixConnection::SetBlockSize(int bytes) {
    const int value = ClampSetting(blockSize.load(), bytes, kBlockSizeLimits);
    blockSize.store(value);
    return value;
}

int NuvixConnection::SetKeepAliveTimeout(int seconds) {
    const int value = ClampSetting(keepAliveTimeout.load(), seconds, kKeepAliveTimeoutLimits);
    keepAliveTimeout.store(value);
    return value;
}

}  // namespace nuvix
