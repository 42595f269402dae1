"""nuvix15se.Client: one link to a message server."""

from __future__ import annotations

import re
import weakref
from typing import AsyncIterator, Dict, Iterable, Iterator, List, Optional, Tuple, Union

from . import codes, errors
from ._answers import CHANNEL, SUBJECT, AnswerWait
from ._core import Core, StatusHandler
from ._types import TEXT_ENCODING, TEXT_ERRORS, Message, Status, text

Names = Union[str, bytes, Iterable[Union[str, bytes]], None]
Payload = Union[bytes, bytearray, memoryview, str]

LOGIN_CLIENT_NAME = "nuvix-python"
LOGIN_CLIENT_VERSION = "1.0"
_MAX_SUBJECT = 221  # characters of a subject name
_MAX_LENGTH = 2**31 - 1  # the library counts lengths in a signed 32-bit int
_SEPARATORS = re.compile(rb"[, ]+")


def _raw(value: Union[str, bytes], code: int, what: str) -> bytes:
    raw = value.encode(TEXT_ENCODING, TEXT_ERRORS) if isinstance(value, str) else bytes(value)
    if b"\0" in raw:
        raise errors.InvalidArgument(code, f"{what} holds a NUL byte: {value!r}")
    return raw


def _payload(data: Payload) -> bytes:
    raw = data.encode("utf-8") if isinstance(data, str) else bytes(data)
    if len(raw) > _MAX_LENGTH:
        raise errors.InvalidArgument(codes.INVALID_DATA, "payload longer than the library can count")
    return raw


def _names(value: Names, kind: str) -> List[Tuple[str, bytes]]:
    """(name as the answers are keyed, its bytes) for each name of a list.

    A text is a list in the library's form (names separated by commas and
    blanks); an iterable gives one name per item, which then may hold
    neither. Names the library would refuse or skip are refused here, before
    anything is sent, so every name sent gets its answer."""
    code = codes.INVALID_CHANNEL if kind == CHANNEL else codes.INVALID_SUBJECT
    if value is None:
        return []
    if isinstance(value, (str, bytes)):
        items: List[Union[str, bytes]] = [n for n in _SEPARATORS.split(_raw(value, code, kind)) if n]
    else:
        items = list(value)
    names = []
    for item in items:
        raw = _raw(item, code, kind)
        if not raw or _SEPARATORS.search(raw) or b"\r" in raw or b"\n" in raw:
            raise errors.InvalidArgument(code, f"not a {kind} name: {item!r}")
        if kind == CHANNEL and b"-" in raw and not all(raw.split(b"-", 1)):
            raise errors.InvalidArgument(code, f"a range needs a start and an end: {item!r}")
        if kind == SUBJECT and len(raw) > _MAX_SUBJECT:
            raise errors.InvalidArgument(code, f"subject longer than {_MAX_SUBJECT} bytes: {item!r}")
        names.append((item if isinstance(item, str) else text(raw), raw))
    return names


class Client:
    """One connection to a message server, through one link of the library.

    Use it as a context manager, or call ``close()``; a client that is
    garbage-collected is closed too. Messages are read with ``messages()`` or
    ``amessages()``; status reports go to the handler set with
    ``on_status``, which runs on the client's event thread (never on the
    library's receive thread). Methods may be called from any thread.
    """

    def __init__(self, *, block_delay: Optional[int] = None, block_size: Optional[int] = None,
                 keep_alive: Optional[int] = None) -> None:
        self._core = Core()
        self._finalizer = weakref.finalize(self, Core.collect, self._core)
        if block_delay is not None:
            self.block_delay = block_delay
        if block_size is not None:
            self.block_size = block_size
        if keep_alive is not None:
            self.keep_alive = keep_alive

    # -- lifetime ------------------------------------------------------------

    def close(self) -> None:
        """Disconnects and releases the link. Waits for calls of other threads
        that are still in the link (cut short by the disconnect) and for the
        client's threads to end; ``messages()`` loops end. Final; a close
        that meets one in progress on another thread waits for its end."""
        self._finalizer.detach()
        self._core.close()

    @property
    def closed(self) -> bool:
        return self._core.closing

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # -- connection ----------------------------------------------------------

    def connect(self, host: str = "127.0.0.1", port: int = 7474, *, user: str = "demo", password: str = "",
                proxy: Optional[Tuple[str, int]] = None, timeout: float = 10.0,
                client_name: str = LOGIN_CLIENT_NAME, client_version: str = LOGIN_CLIENT_VERSION) -> Status:
        """Connects, logs in and waits for the server's verdict.

        Returns the acceptance (code 200). Raises LoginRefused when the server
        refuses the login, ConnectError when there is no connection (-101,
        -105, -108 through ``proxy``, -129), when it ends before the verdict
        (-100) or when no verdict comes within ``timeout`` seconds
        (LOGIN_TIMEOUT). A connection that is still open is ended first."""
        core = self._core
        core.refuse_on_event_thread("connect()")
        texts = [_raw(value, codes.CONNECT_FAILED, what) for value, what in (
            (host, "host"), (proxy[0] if proxy else "", "proxy host"), (user, "user"),
            (client_name, "client name"), (client_version, "client version"), (password, "password"))]
        host_raw, proxy_raw, user_raw, name_raw, version_raw, password_raw = texts
        with core.connect_lock:
            verdict = core.begin_connect()
            try:
                with core.use() as link:
                    result = link.call("Connect", host_raw, int(port), proxy_raw, int(proxy[1]) if proxy else 0,
                                       user_raw, name_raw, version_raw, password_raw)
                core.connect_returned(verdict)
                if result != codes.LOGIN_SENT:
                    raise core.failure(result)
                if not verdict.done.wait(timeout):
                    self._disconnect_quietly()
                    raise errors.ConnectError(codes.LOGIN_TIMEOUT)
                if verdict.error is not None:
                    raise verdict.error
                status = verdict.status
                assert status is not None
                if status.code == codes.LOGIN_ACCEPTED:
                    return status
                self._disconnect_quietly()  # ends the receive thread of a refused or lost login
                if codes.is_login_refusal(status.code):
                    raise errors.LoginRefused(status.code, status.text)
                raise errors.ConnectError(status.code, status.text)
            finally:
                core.end_connect(verdict)

    def disconnect(self) -> None:
        """Ends the connection (the link stays usable for another connect)."""
        with self._core.use() as link:
            link.call("Disconnect")
        self._core.call_in_order(
            lambda: self._core.connection_ended(errors.ConnectionLost(codes.CONNECTION_LOST, "disconnected")))

    def _disconnect_quietly(self) -> None:
        try:
            self.disconnect()
        except errors.Closed:
            pass

    @property
    def connected(self) -> bool:
        """True while a login is accepted and its connection is open."""
        return self._core.inbox.live

    # -- subscriptions ------------------------------------------------------

    def subscribe(self, channels: Names = None, subjects: Names = None, *, timeout: float = 10.0) -> Dict[str, int]:
        """Subscribes and returns the server's answer per name, in the order
        given: 600 (channel) or 700 (subject) when done, 603/703 when already
        subscribed, other codes of 600..799, or a refusal (-400..-599,
        -800..-999). Raises SendError when the lines cannot be sent,
        ConnectionLost when the connection ends first, NoAnswer (with the
        answers that came) after ``timeout`` seconds."""
        return self._subscription(channels, subjects, timeout, True)

    def unsubscribe(self, channels: Names = None, subjects: Names = None, *,
                    timeout: float = 10.0) -> Dict[str, int]:
        """As subscribe; 604/704 answer a name that was not subscribed."""
        return self._subscription(channels, subjects, timeout, False)

    def _subscription(self, channels: Names, subjects: Names, timeout: float, subscribe: bool) -> Dict[str, int]:
        core = self._core
        core.refuse_on_event_thread("subscribe()" if subscribe else "unsubscribe()")
        channel_names = _names(channels, CHANNEL)
        subject_names = _names(subjects, SUBJECT)
        wait = AnswerWait([(CHANNEL, given, raw) for given, raw in channel_names] +
                          [(SUBJECT, given, raw) for given, raw in subject_names])
        core.add_answer_wait(wait)
        try:
            with core.use() as link:
                if channel_names:
                    slot = "SubscribeChannels" if subscribe else "UnsubscribeChannels"
                    result = link.call(slot, b",".join(raw for _, raw in channel_names))
                    if result < 0:
                        raise core.failure(result)
                if subject_names:
                    slot = "SubscribeSubjects" if subscribe else "UnsubscribeSubjects"
                    result = link.call(slot, b",".join(raw for _, raw in subject_names))
                    if result < 0:
                        raise core.failure(result)
                    if result < len(subject_names):
                        raise core.failure(codes.SEND_FAILED)
            if not wait.done.wait(timeout):
                raise errors.NoAnswer(self._in_order(wait, channel_names + subject_names), wait.missing())
            if wait.error is not None:
                raise wait.error
            return self._in_order(wait, channel_names + subject_names)
        finally:
            core.remove_answer_wait(wait)

    @staticmethod
    def _in_order(wait: AnswerWait, names: List[Tuple[str, bytes]]) -> Dict[str, int]:
        answers = dict(wait.answers)
        return {given: answers[given] for given, _ in names if given in answers}

    # -- publishing -----------------------------------------------------------

    def publish(self, channel: Union[str, bytes], data: Payload, *, name: Optional[Union[str, bytes]] = None) -> int:
        """Sends a channel message and returns the number of payload bytes
        sent. A str payload is sent as UTF-8. With ``name`` (or above 1012
        bytes) the message goes in blocks, paced by ``block_delay``; the call
        returns once every block is written."""
        channel_raw = _raw(channel, codes.INVALID_CHANNEL, "channel")
        name_raw = _raw(name, codes.INVALID_CHANNEL, "message name") if name else None
        payload = _payload(data)
        with self._core.use() as link:
            result = link.call("PublishChannelMessage", channel_raw, name_raw, payload, len(payload))
        if result < 0:
            raise self._core.failure(result)
        return int(result)

    def publish_subject(self, subject: Union[str, bytes], data: Payload) -> int:
        """Sends a subject message (in blocks of 5120 bytes, paced); returns the payload bytes sent."""
        subject_raw = _raw(subject, codes.INVALID_SUBJECT, "subject")
        payload = _payload(data)
        with self._core.use() as link:
            result = link.call("PublishSubjectMessage", subject_raw, payload, len(payload))
        if result < 0:
            raise self._core.failure(result)
        return int(result)

    # -- receiving ------------------------------------------------------------

    def messages(self, timeout: Optional[float] = None) -> Iterator[Message]:
        """The received messages, in order. Ends after ``timeout`` seconds
        without a message (None: no limit), once the connection is gone and
        every message received was handed out, or when the client closes."""
        while True:
            message = self._core.inbox.get(timeout)
            if message is None:
                return
            yield message

    async def amessages(self, timeout: Optional[float] = None) -> AsyncIterator[Message]:
        """As messages(), for asyncio: ``async for m in client.amessages(): ...``"""
        while True:
            message = await self._core.inbox.aget(timeout)
            if message is None:
                return
            yield message

    def on_status(self, handler: Optional[StatusHandler]) -> Optional[StatusHandler]:
        """Sets the handler of status reports (None removes it) and returns
        it, so it also serves as a decorator. It runs on the client's event
        thread, one report at a time, and may call the client's methods
        except those that wait for the server (connect, subscribe); an
        exception it raises is logged on the "nuvix15se" logger."""
        self._core.set_status_handler(handler)
        return handler

    # -- settings -------------------------------------------------------------

    def _setting(self, slot: str, value: int = 0) -> int:
        with self._core.use() as link:
            return int(link.call(slot, value) if slot.startswith("Set") else link.call(slot))

    @property
    def block_delay(self) -> int:
        """Milliseconds between the blocks of a message (10..300, default 100)."""
        return self._setting("GetBlockDelay")

    @block_delay.setter
    def block_delay(self, milliseconds: int) -> None:
        self._setting("SetBlockDelay", int(milliseconds))

    @property
    def block_size(self) -> int:
        """Bytes per block of a channel message (16..1012, default 1012)."""
        return self._setting("GetBlockSize")

    @block_size.setter
    def block_size(self, size: int) -> None:
        self._setting("SetBlockSize", int(size))

    @property
    def keep_alive(self) -> int:
        """Seconds without a complete line before the connection is given up (20..86400, default 70)."""
        return self._setting("GetKeepAliveTimeout")

    @keep_alive.setter
    def keep_alive(self, seconds: int) -> None:
        self._setting("SetKeepAliveTimeout", int(seconds))
