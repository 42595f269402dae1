"""Received messages and status reports."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from . import codes

# Names and texts travel as 8-bit strings with no character set. They are
# shown as UTF-8; bytes that are not UTF-8 come through as surrogates, so
# ``text(name).encode("utf-8", "surrogateescape")`` gives the bytes back.
TEXT_ENCODING = "utf-8"
TEXT_ERRORS = "surrogateescape"


def text(raw: bytes) -> str:
    return raw.decode(TEXT_ENCODING, TEXT_ERRORS)


@dataclass(frozen=True)
class Message:
    """A message pushed by the server.

    ``kind`` is "channel" or "subject"; ``channel`` (the channel's code, "AB"
    for channel AB) or ``subject`` names its source. ``name`` is the message
    name of a channel message that came in blocks ("JNuvix" when its
    publisher gave none), None for one that came in one line. ``data`` holds
    the payload's bytes exactly as published.
    """

    kind: str
    data: bytes
    channel: Optional[str] = None
    subject: Optional[str] = None
    name: Optional[str] = None


@dataclass(frozen=True)
class Status:
    """A status report of the library: its code and its text (may be None).

    Subscription results carry the name, a blank, a hyphen, a blank and the
    result's text ("AB - Command OK").
    """

    code: int
    text: Optional[str] = None

    @property
    def description(self) -> str:
        """The readable meaning of the code."""
        return codes.describe(self.code)

    def __str__(self) -> str:
        return f"{self.code} {self.text}" if self.text else f"{self.code} ({self.description})"
