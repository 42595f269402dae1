"""The messages a client has received and not yet handed out.

Filled by the client's event thread; read by ``messages()`` on any thread and
by ``amessages()`` in any asyncio loop. A read waits while the inbox is empty
and the client is connected (its login accepted, the connection neither lost
nor ended); it gives up at its time limit, when the connection is gone and
everything received has been read, or when the client is closed.
"""

from __future__ import annotations

import asyncio
import collections
import threading
import time
from typing import Any, Deque, List, Optional, Tuple

from ._types import Message


def _wake(future: "asyncio.Future[None]") -> None:
    if not future.done():
        future.set_result(None)


class Inbox:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._items: Deque[Message] = collections.deque()
        self._live = False
        self._closed = False
        self._waiters: List[Tuple[asyncio.AbstractEventLoop, "asyncio.Future[None]"]] = []

    @property
    def live(self) -> bool:
        return self._live

    def put(self, message: Message) -> None:
        with self._lock:
            self._items.append(message)
            self._notify()

    def set_live(self, live: bool) -> None:
        with self._lock:
            self._live = live
            self._notify()

    def close(self) -> None:
        with self._lock:
            self._closed = True
            self._items.clear()
            self._notify()

    def _notify(self) -> None:
        self._changed.notify_all()
        for loop, future in self._waiters:
            try:
                loop.call_soon_threadsafe(_wake, future)
            except RuntimeError:  # that loop is closed; its reader is gone
                pass
        self._waiters.clear()

    def _take(self) -> Tuple[bool, Optional[Message]]:
        """(done, message): a message, or done when no wait would bring one."""
        if self._closed:
            return True, None
        if self._items:
            return True, self._items.popleft()
        return not self._live, None

    def get(self, timeout: Optional[float]) -> Optional[Message]:
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._lock:
            while True:
                done, message = self._take()
                if done:
                    return message
                remaining = None if deadline is None else deadline - time.monotonic()
                if remaining is not None and remaining <= 0:
                    return None
                self._changed.wait(remaining)

    async def aget(self, timeout: Optional[float]) -> Optional[Message]:
        loop = asyncio.get_running_loop()
        deadline = None if timeout is None else loop.time() + timeout
        while True:
            future: "asyncio.Future[Any]" = loop.create_future()
            with self._lock:
                done, message = self._take()
                if done:
                    return message
                self._waiters.append((loop, future))
            remaining = None if deadline is None else deadline - loop.time()
            if remaining is not None and remaining <= 0:
                self._forget(future)
                return None
            try:
                await asyncio.wait({future}, timeout=remaining)
            finally:
                self._forget(future)

    def _forget(self, future: "asyncio.Future[Any]") -> None:
        with self._lock:
            self._waiters = [(loop, f) for loop, f in self._waiters if f is not future]
