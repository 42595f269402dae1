/*
 * Readable texts for the result codes of Nuvix15SE.h and of the C++ layer.
 *
 * ResultText(code) works for any int and never returns null: every code the
 * header lists has its own text (also the ones whose status report carries
 * no text, such as -101, -105 and -108), the ranges the server fills (600 to
 * 799 subscription results, -400 to -599 and -800 to -999 negated
 * subscription refusals, other negatives from -200 down the server's login
 * refusals) have a text per range, and the layer's own codes (nuvix::Result)
 * have theirs. The texts are constants: nothing is allocated, and the pointer
 * stays valid for the life of the program.
 *
 * Usable from programs that use only the plain interface: include this file
 * next to Nuvix15SE.h; it needs nothing else.
 */
#ifndef NUVIX15SE_RESULT_TEXT_H
#define NUVIX15SE_RESULT_TEXT_H

#include "Nuvix15SE.h"

namespace nuvix {

/* The codes the layer adds. They lie outside every range the library or a
 * server uses (the library's own codes are 1, 0, 200 and -100 to -199; the
 * server's fill 600 to 799, -200 to -999). */
constexpr int kConnectStarted = 2;     /* connect() inside a handler: the attempt runs on the layer's thread */
constexpr int kQueueFull = -1001;      /* publish(): the bounded queue has no room for the message */
constexpr int kLoginTimeout = -1002;   /* connect(): no verdict from the server within loginTimeout */
constexpr int kClosed = -1003;         /* the client was closed (or moved from) */
constexpr int kHandlerError = -1004;   /* status event: a handler threw; the exception was caught */
constexpr int kNoLink = -1005;         /* the link could not be created */
constexpr int kMessageTooLarge = -1006; /* publish(): payload above the 64 MiB cap of every receiver */

/* True for the server's refusal of a login: its code negated, -200 to -999
 * (the library's own failures lie above, the layer's below). */
inline bool IsLoginRefusal(int code) { return code <= -200 && code >= -999; }

/* True for a status report that decides a login in progress: the server's
 * acceptance (200), its refusal, or the end of the connection before either
 * (-100). "Authorization timeout" (-107) decides nothing: it only says that
 * the verdict is late, and the verdict may still come. */
inline bool DecidesLogin(int code) {
    return code == NUVIX_LOGIN_ACCEPTED || IsLoginRefusal(code) || code == NUVIX_CONNECTION_LOST;
}

/* What a login refusal means to the user: the reference server refuses an
 * unknown user or a wrong password with 401. */
inline const char* LoginRefusalText(int code) {
    return code == -401 ? "wrong user name or password" : "the server refused the login";
}

enum class Result : int {
    LoginSent = NUVIX_LOGIN_SENT,
    Ok = NUVIX_OK,
    LoginAccepted = NUVIX_LOGIN_ACCEPTED,
    ConnectionLost = NUVIX_CONNECTION_LOST,
    ConnectFailed = NUVIX_CONNECT_FAILED,
    InitTimeout = NUVIX_INIT_TIMEOUT,
    AuthorizationTimeout = NUVIX_AUTHORIZATION_TIMEOUT,
    ProxyFailed = NUVIX_PROXY_FAILED,
    UnknownBlock = NUVIX_UNKNOWN_BLOCK,
    ChannelMessageError = NUVIX_CHANNEL_MESSAGE_ERROR,
    SubjectMessageError = NUVIX_SUBJECT_MESSAGE_ERROR,
    MessageExpired = NUVIX_MESSAGE_EXPIRED,
    SendFailed = NUVIX_SEND_FAILED,
    InvalidChannel = NUVIX_INVALID_CHANNEL,
    InvalidSubject = NUVIX_INVALID_SUBJECT,
    InvalidData = NUVIX_INVALID_DATA,
    ServerNotice = NUVIX_SERVER_NOTICE,
    ChannelCommandOk = 600,
    InvalidChannelName = 601,
    ChannelOverflow = 602,
    DuplicateChannel = 603,
    ChannelNotSubscribed = 604,
    ChannelNoPermission = 605,
    SubjectCommandOk = 700,
    InvalidSubjectName = 701,
    SubjectOverflow = 702,
    DuplicateSubject = 703,
    SubjectNotSubscribed = 704,
    SubjectNoPermission = 705,
    ConnectStarted = kConnectStarted,
    QueueFull = kQueueFull,
    LoginTimeout = kLoginTimeout,
    Closed = kClosed,
    HandlerError = kHandlerError,
    NoLink = kNoLink,
    MessageTooLarge = kMessageTooLarge
};

namespace detail {

/* The text of a code that has one of its own, or null. */
inline const char* ListedResultText(int code) {
    switch (code) {
    case NUVIX_LOGIN_SENT: return "login line sent; the server's verdict follows as a status report";
    case NUVIX_OK: return "done: every line was sent";
    case NUVIX_LOGIN_ACCEPTED: return "the server accepted the login";
    case NUVIX_CONNECTION_LOST: return "the connection to the server was lost";
    case NUVIX_CONNECT_FAILED: return "could not connect to the server";
    case NUVIX_INIT_TIMEOUT: return "the server sent no init line in time (or it could not be read)";
    case NUVIX_AUTHORIZATION_TIMEOUT: return "the server has not yet answered the login (authorization timeout)";
    case NUVIX_PROXY_FAILED: return "could not reach the proxy, or it refused the tunnel";
    case NUVIX_UNKNOWN_BLOCK: return "a message block arrived for no pending message";
    case NUVIX_CHANNEL_MESSAGE_ERROR: return "a channel message arrived broken or was replaced";
    case NUVIX_SUBJECT_MESSAGE_ERROR: return "a subject message arrived broken or was replaced";
    case NUVIX_MESSAGE_EXPIRED: return "an incomplete message was dropped after the time limit";
    case NUVIX_SEND_FAILED: return "a line could not be sent (not connected, or the connection failed)";
    case NUVIX_INVALID_CHANNEL: return "missing, empty or invalid channel name or list";
    case NUVIX_INVALID_SUBJECT: return "missing, empty, too long or invalid subject name or list";
    case NUVIX_INVALID_DATA: return "missing payload or bad length";
    case NUVIX_SERVER_NOTICE: return "notice from the server";
    case 600: return "channel subscription: command OK";
    case 601: return "channel subscription: invalid channel";
    case 602: return "channel subscription: too many channels";
    case 603: return "channel subscription: already subscribed";
    case 604: return "channel subscription: channel was not subscribed";
    case 605: return "channel subscription: no permission for the channel";
    case 700: return "subject subscription: command OK";
    case 701: return "subject subscription: invalid subject";
    case 702: return "subject subscription: too many subjects";
    case 703: return "subject subscription: already subscribed";
    case 704: return "subject subscription: subject was not subscribed";
    case 705: return "subject subscription: no permission for the subject";
    case kConnectStarted: return "connection started on the layer's thread; the outcome comes as a status event";
    case kQueueFull: return "publish queue full: the message was not queued (try again after flush)";
    case kLoginTimeout: return "no login verdict from the server within the time limit";
    case kClosed: return "the client is closed";
    case kHandlerError: return "a handler threw an exception (caught by the layer)";
    case kNoLink: return "the link could not be created";
    case kMessageTooLarge: return "message larger than 64 MiB, which no receiver accepts";
    default: return nullptr;
    }
}

/* The text of a range, for codes without one of their own. */
inline const char* RangeResultText(int code) {
    if (code >= NUVIX_CHANNEL_RESULT_FIRST && code <= NUVIX_CHANNEL_RESULT_LAST) {
        return "channel subscription result from the server";
    }
    if (code >= NUVIX_SUBJECT_RESULT_FIRST && code <= NUVIX_SUBJECT_RESULT_LAST) {
        return "subject subscription result from the server";
    }
    if ((code <= -400 && code >= -599) || (code <= -800 && code >= -999)) {
        return "refused by the server (a subscription, or the login)";
    }
    if (code <= -200 && code >= -999) return "the server refused the login";
    if (code <= -100 && code >= -199) return "library error (code not listed)";
    if (code <= -1000 && code >= -1099) return "layer error (code not listed)";
    if (code < 0) return "refused by the server (code not listed)";
    return "success (code not listed)";
}

}  // namespace detail

inline const char* to_string(Result result) {
    const int code = static_cast<int>(result);
    const char* text = detail::ListedResultText(code);
    return text != nullptr ? text : detail::RangeResultText(code);
}

/* True when the code has a text of its own (not only the text of its range). */
inline bool HasOwnResultText(int code) { return detail::ListedResultText(code) != nullptr; }

}  // namespace nuvix

/* A readable text for any result or status code; never null, never allocated. */
inline const char* ResultText(int code) { return nuvix::to_string(static_cast<nuvix::Result>(code)); }

#endif /* NUVIX15SE_RESULT_TEXT_H */
