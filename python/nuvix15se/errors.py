"""The exceptions of the package. Each carries a code (see nuvix15se.codes) and a text."""

from __future__ import annotations

from typing import Dict, Optional

from . import codes


class Error(Exception):
    """Base of every error of the package: ``code`` and ``text``."""

    def __init__(self, code: int, text: Optional[str] = None) -> None:
        self.code = code
        self.text = text if text else codes.describe(code)
        super().__init__(f"{self.text} ({code})")


class LibraryNotFound(Error):
    """The shared library could not be loaded; the text says where it was looked for."""

    def __init__(self, text: str) -> None:
        super().__init__(codes.NO_LINK, text)


class ConnectError(Error):
    """No connection or no login verdict: -101, -105, -108, -129, -100, or LOGIN_TIMEOUT."""


class LoginRefused(Error):
    """The server refused the login; ``code`` is minus the server's code (-401)."""


class SendError(Error):
    """A line could not be sent (-129): not connected, or the connection failed."""


class ConnectionLost(SendError):
    """The connection ended (-100) while an answer was awaited."""


class InvalidArgument(Error, ValueError):
    """A name, list or payload the library refuses (-140, -141, -142), or a text holding NUL."""


class Closed(Error):
    """The client was closed."""

    def __init__(self) -> None:
        super().__init__(codes.CLOSED)


class NoAnswer(Error):
    """The server did not answer every name in time; ``answers`` holds those it did answer."""

    def __init__(self, answers: Dict[str, int], missing: list) -> None:
        self.answers = answers
        self.missing = missing
        super().__init__(codes.NO_ANSWER, f"no answer from the server for {', '.join(missing)}")


def for_result(code: int, text: Optional[str] = None) -> Error:
    """The exception for a failed operation's result code."""
    if code == codes.CONNECTION_LOST:
        return ConnectionLost(code, text)
    if code == codes.SEND_FAILED:
        return SendError(code, text)
    if code in (codes.INVALID_CHANNEL, codes.INVALID_SUBJECT, codes.INVALID_DATA):
        return InvalidArgument(code, text)
    if codes.is_login_refusal(code):
        return LoginRefused(code, text)
    if code == codes.CLOSED:
        return Closed()
    return ConnectError(code, text)
