"""What one client owns: the link, its listener, the event thread and the waits.

Threads. The library calls the listener on its receive thread; the listener
only queues the event (see _listener). One event thread per client takes the
events in order: messages go to the inbox, status reports to the waits of
``connect`` and ``subscribe`` and then to the status handler, which runs on
this thread. Application threads call the link directly.

Lifetime. The link is released once, by ``close``, and only when no call of
another thread is still inside it (``_uses``): the library frees the link at
its last Release, so a publish still running on another thread would run on
freed memory. ``close`` first disconnects, which cuts such a call short (a
paced publish fails at its next block, a Connect ends its attempt). The
listener object stays registered until the Release has returned: the last
Release waits for the receive thread, so no callback can reach it after that.
"""

from __future__ import annotations

import ctypes
import logging
import queue
import threading
from contextlib import contextmanager
from typing import Any, Callable, Iterator, List, Optional

from . import codes, errors
from ._answers import AnswerWait
from ._inbox import Inbox
from ._library import RawLink
from ._listener import CHANNEL, STATUS, SUBJECT, Listener
from ._types import Message, Status, text

logger = logging.getLogger("nuvix15se")

_STOP = "stop"
_CALL = "call"
_CLOSE = "close"

StatusHandler = Callable[[Status], Any]


class _Verdict:
    """The wait of one connect for the server's verdict on its login."""

    def __init__(self) -> None:
        self.connect_returned = False
        self.status: Optional[Status] = None
        self.error: Optional[BaseException] = None
        self.done = threading.Event()

    def offer(self, status: Status) -> None:
        code = status.code
        # A -100 that comes while Connect still runs ends the connection that
        # Connect replaces, not the new login.
        ended = code == codes.CONNECTION_LOST and self.connect_returned
        if not self.done.is_set() and (code == codes.LOGIN_ACCEPTED or codes.is_login_refusal(code) or ended):
            self.status = status
            self.done.set()

    def fail(self, error: BaseException) -> None:
        if not self.done.is_set():
            self.error = error
            self.done.set()


def _on_foreign_thread() -> bool:
    """True on a thread Python did not start (the library's receive thread)."""
    ident = threading.get_ident()
    for thread in threading.enumerate():
        if thread.ident == ident:
            return type(thread).__name__ == "_DummyThread"
    return True


class Core:
    def __init__(self) -> None:
        self.inbox = Inbox()
        self._events: "queue.SimpleQueue[Any]" = queue.SimpleQueue()
        self._lock = threading.Lock()
        self._idle = threading.Condition(self._lock)
        self._uses = 0
        self._closing = False
        self._closed = threading.Event()  # set when close has finished
        self.connect_lock = threading.Lock()  # one connect at a time
        self._verdict: Optional[_Verdict] = None  # the event thread's, set in order
        self._waiting: Optional[_Verdict] = None  # the one a connect waits for now
        self._answer_waits: List[AnswerWait] = []
        self._status_handler: Optional[StatusHandler] = None
        self._link = RawLink()
        self._listener = Listener(self._events)
        cookie = ctypes.c_int()
        if not self._link.call("Advise", self._listener.address, ctypes.byref(cookie)):
            self._link.release()
            self._listener.unregister()
            raise errors.Error(codes.NO_LINK, "the link refused the listener")
        self._cookie = cookie.value
        self._thread = threading.Thread(target=self._run, name="nuvix15se-events", daemon=True)
        self._thread.start()

    # -- calls into the link ------------------------------------------------

    @property
    def closing(self) -> bool:
        return self._closing

    @contextmanager
    def use(self) -> Iterator[RawLink]:
        """The link, for one call; refused once close has begun."""
        with self._lock:
            if self._closing:
                raise errors.Closed()
            self._uses += 1
        try:
            yield self._link
        finally:
            with self._lock:
                self._uses -= 1
                if self._uses == 0:
                    self._idle.notify_all()

    def failure(self, result: int, text: Optional[str] = None) -> errors.Error:
        """The exception for a failed call: Closed when the call failed because of close."""
        return errors.Closed() if self._closing else errors.for_result(result, text)

    def refuse_on_event_thread(self, what: str) -> None:
        if threading.current_thread() is self._thread:
            raise RuntimeError(f"{what} waits for the server, whose answers arrive on this very thread "
                               "(the status handler's); call it from another thread")

    def call_in_order(self, function: Callable[[], None]) -> None:
        """Runs function on the event thread after the events queued so far."""
        self._events.put((_CALL, function))

    def set_status_handler(self, handler: Optional[StatusHandler]) -> None:
        self._status_handler = handler

    # -- waits -------------------------------------------------------------

    def begin_connect(self) -> _Verdict:
        verdict = _Verdict()

        def start() -> None:
            self._verdict = verdict
            self.inbox.set_live(False)  # Connect ends the connection there was

        with self._lock:
            if self._closing:
                raise errors.Closed()
            self._waiting = verdict
            self.call_in_order(start)
        return verdict

    def connect_returned(self, verdict: _Verdict) -> None:
        self.call_in_order(lambda: setattr(verdict, "connect_returned", True))

    def end_connect(self, verdict: _Verdict) -> None:
        with self._lock:
            if self._waiting is verdict:
                self._waiting = None

        def end() -> None:
            if self._verdict is verdict:
                self._verdict = None

        self.call_in_order(end)

    def add_answer_wait(self, wait: AnswerWait) -> None:
        with self._lock:
            if self._closing:
                raise errors.Closed()
            self._answer_waits.append(wait)

    def remove_answer_wait(self, wait: AnswerWait) -> None:
        with self._lock:
            if wait in self._answer_waits:
                self._answer_waits.remove(wait)

    def connection_ended(self, reason: errors.Error) -> None:
        """On the event thread: the connection is gone; waits for answers end."""
        self.inbox.set_live(False)
        with self._lock:
            waits = list(self._answer_waits)
        for wait in waits:
            wait.fail(reason)

    # -- the event thread ----------------------------------------------------

    def _run(self) -> None:
        while True:
            event = self._events.get()
            kind = event[0]
            if kind == _STOP:
                return
            try:
                if kind == CHANNEL:
                    code, name, data = event[1:]
                    self.inbox.put(Message(CHANNEL, data, channel=text(code),
                                           name=None if name is None else text(name)))
                elif kind == SUBJECT:
                    self.inbox.put(Message(SUBJECT, event[2], subject=text(event[1])))
                elif kind == STATUS:
                    self._on_status(event[1], event[2])
                elif kind == _CALL:
                    event[1]()
                elif kind == _CLOSE:
                    self.close()
            except Exception:  # one bad event must not end delivery
                logger.exception("nuvix15se: event handling failed")

    def _on_status(self, code: int, raw_text: Optional[bytes]) -> None:
        status = Status(code, None if raw_text is None else text(raw_text))
        if code == codes.LOGIN_ACCEPTED:
            self.inbox.set_live(True)
        elif code == codes.CONNECTION_LOST:
            self.connection_ended(errors.ConnectionLost(code, status.text))
        verdict = self._verdict
        if verdict is not None:
            verdict.offer(status)
        with self._lock:
            waits = list(self._answer_waits)
        for wait in waits:
            if wait.offer(code, raw_text):
                break
        handler = self._status_handler
        if handler is not None:
            try:
                handler(status)
            except Exception:
                logger.exception("nuvix15se: the status handler raised")

    # -- the end -----------------------------------------------------------

    def close(self) -> None:
        with self._lock:
            first = not self._closing
            self._closing = True
        if not first:
            # Another thread closes: wait for it to finish (not on the event
            # thread, which that close may be joining).
            if threading.current_thread() is not self._thread:
                self._closed.wait()
            return
        try:
            with self._lock:
                verdict, waits = self._waiting, list(self._answer_waits)
            for wait in waits:
                wait.fail(errors.Closed())
            if verdict is not None:
                verdict.fail(errors.Closed())
            self._link.call("Disconnect")
            self._link.call("Unadvise", self._cookie)
            with self._lock:
                while self._uses:
                    self._idle.wait()
            self._link.release()
            self._listener.unregister()
            self.inbox.close()
            self._events.put((_STOP,))
            if threading.current_thread() is not self._thread:
                self._thread.join()
        finally:
            self._closed.set()

    def collect(self) -> None:
        """The client was collected: close, but never on the library's thread
        (a collection can run wherever Python allocates): the event thread
        then closes instead."""
        if _on_foreign_thread():
            self._events.put((_CLOSE,))
        else:
            self.close()
