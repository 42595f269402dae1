// The values the C++ layer passes around: connection and reconnect options,
// received messages and status events. See NuvixClient.h.
#ifndef NUVIX15SE_CLIENT_TYPES_H
#define NUVIX15SE_CLIENT_TYPES_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The server's answer to one name of a subscription call, or why none came.
struct SubscribeAnswer {
    std::string name;  // the name as the application wrote it in the list
    int code = 0;      // the server's code (600..699 channels, 700..799 subjects, -400..-599, -800..-999),
                       // or the layer's reason for no answer (-129 not sent, -100 lost, -141, kClosed)
    std::string text;  // the server's text for the code ("Invalid Channel"), else the code's ResultText
    bool accepted() const { return code == 600 || code == 700; }
    // The server answered the name (accepted or refused).
    bool answered() const {
        return (code >= 600 && code <= 799) || (code <= -400 && code >= -599) || (code <= -800 && code >= -999);
    }
};

// The outcome of one subscribeChannels/subscribeSubjects call with a
// callback (or of its future): an answer per name of the list, in order.
struct SubscribeResult {
    int code = 0;  // 0 when the server answered every name; else the first reason one got no answer
    std::vector<SubscribeAnswer> answers;
    // Every name was answered and accepted.
    bool ok() const {
        if (code != 0 || answers.empty()) return false;
        for (const SubscribeAnswer& a : answers) {
            if (!a.accepted()) return false;
        }
        return true;
    }
};

// How much a line of the layer's log matters (onLog).
enum class LogLevel { Debug, Info, Warning, Error };

inline const char* to_string(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    }
    return "log";
}

// The client's counters since it was made (stats()).
struct ClientStats {
    std::uint64_t messagesReceived = 0;  // channel and subject messages handed to the handlers' side
    std::uint64_t bytesReceived = 0;     // their payload bytes
    std::uint64_t messagesPublished = 0; // messages the link wrote (queued or publishNow)
    std::uint64_t bytesPublished = 0;    // their payload bytes
    std::uint64_t publishFailures = 0;   // messages the link failed to write
    std::uint64_t reconnects = 0;        // logins accepted again after a lost connection
    std::size_t queuedMessages = 0;      // waiting or being written now
    std::size_t queuedBytes = 0;         // their bytes, as the queue limit counts them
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
