/*
 * Settings requests are clamped against the value in force, stored and returned, while status
 * reports go to the sink fixed at construction.
 */
#include "connection/NuvixConnection.h"

#include "api/NuvixEventListener.h"
#include "protocol/StatusReport.h"

namespace nuvix {

NuvixConnection::NuvixConnection(NuvixEventListener* sink)
    : eventSink(sink) {}

NuvixConnection::~NuvixConnection() = default;

void NuvixConnection::ReportStatus(int code, const char* detail, const char* message) {
    // The qualifier is needed: unqualified, the name would find this member, which hides the
    // namespace function.
    nuvix::ReportStatus(eventSink, code, detail, message);
}

int NuvixConnection::SetBlockDelay(int milliseconds) {
    // 5 becomes 10, 500 becomes 300, and 0 keeps the current delay.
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
    // The receive loop divides this by 10, so 70 ends it at the seventh empty wait in a row.
    const int value = ClampSetting(keepAliveTimeout.load(), seconds, kKeepAliveTimeoutLimits);
    keepAliveTimeout.store(value);
    return value;
}

}  // namespace nuvix
