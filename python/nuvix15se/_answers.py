"""Matching the server's subscription answers to the names asked for.

The server answers every channel of a list and every subject with an "xmg"
line; the library reports it as a status whose text begins with the name as
the library reads it back: 600..699 for channels, 700..799 for subjects, and
the refusals 400..599 and 800..999 negated. That name is the wire form of the
name turned back, which is not always the name given: "AB" travels as a
double quote and AB and comes back as "AB", "0x4142" travels as 4142 and
comes back as "0x4142", but the range "AB-AZ" travels as a quote and AB-Z and
comes back as "AB-Z", and "xAB" comes back as "AB". So each name asked for is
turned into the names its answer can carry, by the same rules.
"""

from __future__ import annotations

import threading
from typing import Dict, List, Optional, Sequence, Set, Tuple

from . import codes

CHANNEL = "channel"
SUBJECT = "subject"

_HEX_PREFIXES = (b"0x", b"0X")


def _channel_start(name: bytes) -> bytes:
    if name.startswith(b"x"):
        return name
    if len(name) > 2 and name[:2] in _HEX_PREFIXES:
        return name[2:]
    return b'"' + name


def _channel_end(name: bytes) -> bytes:
    if name.startswith(b"x"):
        return name
    if len(name) > 2 and name[:2] in _HEX_PREFIXES:
        return name[-2:]
    return name[-1:]


def channel_wire(name: bytes) -> bytes:
    """How a channel name of a list is written in the "xsub" line."""
    if b"-" in name:
        start, end = name.split(b"-", 1)
        return _channel_start(start) + b"-" + _channel_end(end)
    return _channel_start(name)


def subject_wire(name: bytes) -> bytes:
    """How a subject is written in its "x$js" line."""
    if name[:1] == b"%" or name[1:2] == b"T":
        return name
    return b"%T" + name


def _without_subject_prefix(echoed: bytes) -> bytes:
    return echoed[2:] if len(echoed) > 2 and echoed.startswith(b"%T") else echoed


def _channel_read_back(echoed: bytes) -> bytes:
    echoed = _without_subject_prefix(echoed)
    if echoed[:1] in (b'"', b"x"):
        return echoed[1:] if len(echoed) > 1 else echoed
    return b"0x" + echoed


def reported_names(kind: str, name: bytes) -> Set[bytes]:
    """The names a status answering ``name`` can carry (result or refusal)."""
    if kind == CHANNEL:
        wire = channel_wire(name)
        return {_channel_read_back(wire), _without_subject_prefix(wire)}
    return {_without_subject_prefix(subject_wire(name))}


def _kinds_of(code: int) -> Tuple[str, ...]:
    if codes.CHANNEL_RESULT_FIRST <= code <= codes.CHANNEL_RESULT_LAST:
        return (CHANNEL,)
    if codes.SUBJECT_RESULT_FIRST <= code <= codes.SUBJECT_RESULT_LAST:
        return (SUBJECT,)
    if -599 <= code <= -400 or -999 <= code <= -800:
        return (CHANNEL, SUBJECT)
    return ()


class AnswerWait:
    """The answers one subscribe or unsubscribe call waits for."""

    def __init__(self, names: Sequence[Tuple[str, str, bytes]]) -> None:
        # (kind, name as given, the names its answer can carry), in order.
        self._pending: List[Tuple[str, str, Set[bytes]]] = [
            (kind, given, reported_names(kind, raw)) for kind, given, raw in names
        ]
        self.answers: Dict[str, int] = {}
        self.error: Optional[BaseException] = None
        self.done = threading.Event()
        if not self._pending:
            self.done.set()

    def missing(self) -> List[str]:
        return [given for _, given, _ in self._pending]

    def offer(self, code: int, raw_text: Optional[bytes]) -> bool:
        """Takes the status when it answers a name still awaited."""
        kinds = _kinds_of(code)
        if not kinds or self.done.is_set():
            return False
        name = (raw_text or b"").split(b" - ", 1)[0]
        for index, (kind, given, candidates) in enumerate(self._pending):
            if kind in kinds and name in candidates:
                del self._pending[index]
                self.answers.setdefault(given, code)
                if not self._pending:
                    self.done.set()
                return True
        return False

    def fail(self, error: BaseException) -> None:
        if not self.done.is_set():
            self.error = error
            self.done.set()
