// The values the C++ layer passes around: connection and reconnect options,
// received messages and status events. See NuvixClient.h.
#ifndef NUVIX15SE_CLIENT_TYPES_H
#define NUVIX15SE_CLIENT_TYPES_H

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ResultText.h"

namespace nuvix {

// The login words the layer sends unless told otherwise: the second and third
// words name the application and its version to the server.
inline constexpr const char* kDefaultLoginWord1 = "demo";
inline constexpr const char* kDefaultLoginWord2 = "nuvix-cpp";
inline constexpr const char* kDefaultLoginWord3 = "1.0";

struct ConnectOptions {
    std::string host = "127.0.0.1";
    int port = 7474;
    std::string proxyHost;  // empty: direct connection
    int proxyPort = 0;
    std::string user = kDefaultLoginWord1;  // login word 1 (the reference server takes any name)
    std::string loginWord2 = kDefaultLoginWord2;
    std::string loginWord3 = kDefaultLoginWord3;
    std::string password;
    std::chrono::milliseconds loginTimeout{10000};  // how long connect() waits for the verdict
};

struct ReconnectOptions {
    bool enabled = true;
    std::chrono::milliseconds initialDelay{500};  // before the first attempt after a loss
    std::chrono::milliseconds maxDelay{30000};    // the doubling stops here
    double jitter = 0.25;                         // each delay varies by +- this fraction
    // A connection that stayed up this long starts the next reconnect from
    // initialDelay again; one lost sooner goes on doubling, so a server that
    // accepts and drops at once is not asked twice a second for ever.
    std::chrono::milliseconds stableAfter{10000};
};

// A received channel message. The views point into the library's copies and
// are valid only during the handler call; copy what you keep.
struct ChannelMessage {
    std::string_view channel;               // the channel code (usually 4 bytes, "AB" for channel AB)
    std::optional<std::string_view> name;  // the message name of a message sent in blocks
    std::string_view payload;               // the bytes, exactly as published (may hold any byte)
};

struct SubjectMessage {
    std::string_view subject;  // the subject name, as published ("news")
    std::string_view payload;
};

enum class StatusKind {
    Report,           // a status report of the library: code and text as the link reported them
    Connected,        // a login was accepted and the remembered subscriptions were sent again (code 200)
    Reconnecting,     // the next attempt is scheduled (delay, attempt): code is what ended the last
                      // one (-100, a failure, or kConnectStarted for connect() inside a handler)
    ReconnectFailed,  // an attempt failed with code
    GaveUp,           // the server refused the login (code): no more attempts
    HandlerError,     // a handler threw (code kHandlerError, text: the exception's what())
    PublishFailed     // a queued message could not be written: code from the link, text: channel or subject
};

struct StatusEvent {
    StatusKind kind = StatusKind::Report;
    int code = 0;
    std::string text;  // the report's own text; may be empty
    int attempt = 0;   // Reconnecting and ReconnectFailed: the attempt's number, from 1
    std::chrono::milliseconds delay{0};  // Reconnecting: the wait before the attempt
    const char* describe() const { return ResultText(code); }
};

inline const char* to_string(StatusKind kind) {
    switch (kind) {
    case StatusKind::Report: return "report";
    case StatusKind::Connected: return "connected";
    case StatusKind::Reconnecting: return "reconnecting";
    case StatusKind::ReconnectFailed: return "reconnect failed";
    case StatusKind::GaveUp: return "gave up reconnecting";
    case StatusKind::HandlerError: return "handler error";
    case StatusKind::PublishFailed: return "publish failed";
    }
    return "status";
}

}  // namespace nuvix

#endif  // NUVIX15SE_CLIENT_TYPES_H
