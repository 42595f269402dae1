"""Result and status codes of the library, and of this package, with their texts.

The library's operations return these codes and its status reports carry
them. Negative values are failures; a login refused by the server is reported
as minus the server's code (-401 from the reference server). The package adds
a few codes of its own below -1000, outside every range the library or a
server uses (the same values as the C++ layer where the meaning is the same).
"""

from __future__ import annotations

LOGIN_SENT = 1
OK = 0
LOGIN_ACCEPTED = 200
CONNECTION_LOST = -100
CONNECT_FAILED = -101
INIT_TIMEOUT = -105
AUTHORIZATION_TIMEOUT = -107
PROXY_FAILED = -108
UNKNOWN_BLOCK = -121
CHANNEL_MESSAGE_ERROR = -122
SUBJECT_MESSAGE_ERROR = -123
MESSAGE_EXPIRED = -127
SEND_FAILED = -129
INVALID_CHANNEL = -140
INVALID_SUBJECT = -141
INVALID_DATA = -142
SERVER_NOTICE = -161
CHANNEL_RESULT_FIRST = 600
CHANNEL_RESULT_LAST = 699
SUBJECT_RESULT_FIRST = 700
SUBJECT_RESULT_LAST = 799

# The package's own codes.
LOGIN_TIMEOUT = -1002
CLOSED = -1003
NO_LINK = -1005
NO_ANSWER = -1101

_TEXTS = {
    LOGIN_SENT: "login line sent; the server's verdict follows as a status report",
    OK: "done: every line was sent",
    LOGIN_ACCEPTED: "the server accepted the login",
    CONNECTION_LOST: "the connection to the server was lost",
    CONNECT_FAILED: "could not connect to the server",
    INIT_TIMEOUT: "the server sent no init line in time (or it could not be read)",
    AUTHORIZATION_TIMEOUT: "the server has not yet answered the login (authorization timeout)",
    PROXY_FAILED: "could not reach the proxy, or it refused the tunnel",
    UNKNOWN_BLOCK: "a message block arrived for no pending message",
    CHANNEL_MESSAGE_ERROR: "a channel message arrived broken or was replaced",
    SUBJECT_MESSAGE_ERROR: "a subject message arrived broken or was replaced",
    MESSAGE_EXPIRED: "an incomplete message was dropped after the time limit",
    SEND_FAILED: "a line could not be sent (not connected, or the connection failed)",
    INVALID_CHANNEL: "missing, empty or invalid channel name or list",
    INVALID_SUBJECT: "missing, empty, too long or invalid subject name or list",
    INVALID_DATA: "missing payload or bad length",
    SERVER_NOTICE: "notice from the server",
    600: "channel subscription: command OK",
    601: "channel subscription: invalid channel",
    602: "channel subscription: too many channels",
    603: "channel subscription: already subscribed",
    604: "channel subscription: channel was not subscribed",
    605: "channel subscription: no permission for the channel",
    700: "subject subscription: command OK",
    701: "subject subscription: invalid subject",
    702: "subject subscription: too many subjects",
    703: "subject subscription: already subscribed",
    704: "subject subscription: subject was not subscribed",
    705: "subject subscription: no permission for the subject",
    LOGIN_TIMEOUT: "no login verdict from the server within the time limit",
    CLOSED: "the client is closed",
    NO_LINK: "the link could not be created",
    NO_ANSWER: "the server did not answer every name within the time limit",
}


def is_login_refusal(code: int) -> bool:
    """True for a server's refusal of a login: its code negated, -200 to -999."""
    return -999 <= code <= -200


def describe(code: int) -> str:
    """A readable text for any result or status code."""
    text = _TEXTS.get(code)
    if text is not None:
        return text
    if CHANNEL_RESULT_FIRST <= code <= CHANNEL_RESULT_LAST:
        return "channel subscription result from the server"
    if SUBJECT_RESULT_FIRST <= code <= SUBJECT_RESULT_LAST:
        return "subject subscription result from the server"
    if -599 <= code <= -400 or -999 <= code <= -800:
        return "refused by the server (a subscription, or the login)"
    if is_login_refusal(code):
        return "the server refused the login"
    if -199 <= code <= -100:
        return "library error (code not listed)"
    if code < 0:
        return "refused by the server (code not listed)"
    return "success (code not listed)"
