"""The listener the library calls: a C++-shaped object made with ctypes.

The library sees an ApplicationListener: an object whose first word points
to a table of three functions (OnChannelMessage, OnSubjectMessage, OnStatus,
in that order), each taking the object first. The three functions are made
once for the process and never freed, so the library can never call into a
freed callback; every listener object shares them and is told apart by its
address, which keys the queue its events go to.

The functions run on the library's receive thread (and, for failures of
Connect and of the subject subscriptions, on the calling thread). They only
copy what the library lends them (its buffers are valid for the call alone)
and put one tuple on the listener's queue; everything else happens on the
client's own event thread.
"""

from __future__ import annotations

import ctypes
import queue
from ctypes import c_int, c_void_p
from typing import Any, Dict, Optional

CHANNEL = "channel"
SUBJECT = "subject"
STATUS = "status"

_sinks: Dict[int, "queue.SimpleQueue[Any]"] = {}


def _channel(this: int, code: Optional[int], code_length: int, name: Optional[int], data: Optional[int],
             length: int) -> None:
    sink = _sinks.get(this)
    if sink is not None and data and length > 0:
        sink.put((CHANNEL, ctypes.string_at(code, code_length) if code and code_length > 0 else b"",
                  ctypes.string_at(name) if name else None, ctypes.string_at(data, length)))


def _subject(this: int, subject: Optional[int], data: Optional[int], length: int) -> None:
    sink = _sinks.get(this)
    if sink is not None and data and length > 0:
        sink.put((SUBJECT, ctypes.string_at(subject) if subject else b"", ctypes.string_at(data, length)))


def _status(this: int, code: int, text: Optional[int]) -> None:
    sink = _sinks.get(this)
    if sink is not None:
        sink.put((STATUS, code, ctypes.string_at(text) if text else None))


_CALLBACKS = (
    ctypes.CFUNCTYPE(None, c_void_p, c_void_p, c_int, c_void_p, c_void_p, c_int)(_channel),
    ctypes.CFUNCTYPE(None, c_void_p, c_void_p, c_void_p, c_int)(_subject),
    ctypes.CFUNCTYPE(None, c_void_p, c_int, c_void_p)(_status),
)
_TABLE = (c_void_p * 3)(*(ctypes.cast(callback, c_void_p).value for callback in _CALLBACKS))


class _ListenerObject(ctypes.Structure):
    _fields_ = [("table", c_void_p)]


class Listener:
    """One listener object; its events go to ``sink`` while it is registered."""

    def __init__(self, sink: "queue.SimpleQueue[Any]") -> None:
        self._object = _ListenerObject(ctypes.addressof(_TABLE))
        self.address = ctypes.addressof(self._object)
        _sinks[self.address] = sink

    def unregister(self) -> None:
        """Call only once the library can no longer call this listener."""
        _sinks.pop(self.address, None)
