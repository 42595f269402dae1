// Middle layer of the connection: settings, the event sink and status
// reports.
#pragma once

#include <atomic>
#include <cstdint>

#include "connection/Nuvix.h"
#include "connection/Settings.h"

namespace nuvix {

class NuvixEventListener;

class NuvixConnection : public Nuvix {
public:
    explicit NuvixConnection(NuvixEventListener* sink);
    ~NuvixConnection() override;

    virtual int Quit() = 0;
    virtual void ReceiveLoop() = 0;

    // One OnStatus call on the sink: "detail - message" when both are
    // non-empty, the non-empty one alone, or a null text when neither is.
    void ReportStatus(int code, const char* detail, const char* message);

    int SetBlockDelay(int milliseconds);
    int SetBlockSize(int bytes);
    int SetKeepAliveTimeout(int seconds);

    // Token of the last init line (at most 63 characters); the crypt salt.
    // Written and read only by the login thread.
    char initToken[64] = {};
    // Settings: changed by application threads, read by senders and the
    // receive thread, hence atomic.
    std::atomic<int32_t> blockDelay{kDefaultBlockDelay};
    const int32_t subjectBlockSize = kSubjectBlockSize;
    std::atomic<int32_t> blockSize{kDefaultBlockSize};
    // Fixed at 5000 ms; tests shorten it through this field.
    std::atomic<int32_t> replyTimeout{kDefaultReplyTimeout};
    std::atomic<int32_t> keepAliveTimeout{kDefaultKeepAliveTimeout};
    // Set when the server accepts the login; never cleared.
    std::atomic<int32_t> authorized{0};
    NuvixEventListener* const eventSink;
};

}  // namespace nuvix
