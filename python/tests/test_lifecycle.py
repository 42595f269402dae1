"""close(): from another thread, during a call, from the status handler, on
with-exit and on collection; nothing of the client is left afterwards."""

from __future__ import annotations

import gc
import os
import threading
import time

import pytest

import nuvix15se
from conftest import PASSWORD

LINUX_PROC = os.path.isdir("/proc/self/task") and os.path.isdir("/proc/self/fd")


def _resources():
    return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))


def _steady(seconds=10.0):
    """The counts once they stay the same for a moment."""
    deadline = time.monotonic() + seconds
    last = _resources()
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = _resources()
        if now == last:
            return now
        last = now
    return last


def _settles_at(expected, seconds=30.0):
    """The thread and descriptor counts, once they are back at expected (or the time ran out)."""
    deadline = time.monotonic() + seconds
    while _resources() != expected and time.monotonic() < deadline:
        time.sleep(0.05)
    return _resources()


def _use(client, server):
    client.connect(server.host, server.port, password=PASSWORD)
    client.subscribe(channels=["LF"])
    client.publish("LF", b"round trip")
    assert next(client.messages(timeout=30)).data == b"round trip"


def _end_by_close(server):
    client = nuvix15se.Client()
    _use(client, server)
    client.close()


def _end_by_with(server):
    with nuvix15se.Client() as client:
        _use(client, server)


def _end_by_collection(server):
    client = nuvix15se.Client()
    _use(client, server)
    del client
    gc.collect()


@pytest.mark.skipif(not LINUX_PROC, reason="counts threads and descriptors in /proc")
@pytest.mark.parametrize("end", [_end_by_close, _end_by_with, _end_by_collection], ids=["close", "with", "collected"])
def test_no_thread_or_descriptor_is_left(server, end):
    nuvix15se.library_version()  # the library is loaded before counting
    before = _steady()  # threads of earlier tests may still be ending
    end(server)
    assert _settles_at(before) == before


def test_close_from_another_thread_ends_a_waiting_loop(connect):
    client = connect()
    client.subscribe(channels=["CT"])
    received = []
    reader = threading.Thread(target=lambda: received.extend(m.data for m in client.messages()))
    reader.start()
    client.publish("CT", b"one")
    deadline = time.monotonic() + 30
    while not received and time.monotonic() < deadline:
        time.sleep(0.01)
    client.close()
    reader.join(30)
    assert not reader.is_alive()
    assert received == [b"one"]


def test_close_cuts_a_paced_publish_short(connect):
    client = connect(block_delay=300)  # 100 blocks: half a minute
    outcome = []

    def publish():
        try:
            outcome.append(client.publish("CP", os.urandom(100_000)))
        except nuvix15se.Error as error:
            outcome.append(error)

    publisher = threading.Thread(target=publish)
    publisher.start()
    time.sleep(0.5)
    client.close()
    publisher.join(30)
    assert not publisher.is_alive()
    assert isinstance(outcome[0], nuvix15se.Closed)


def test_the_status_handler_may_close_its_client(connect):
    client = connect()
    client.on_status(lambda status: client.close() if status.code == 600 else None)
    try:
        # The answer reaches the wait before the handler: either outcome.
        assert client.subscribe(channels=["HC"], timeout=30) == {"HC": 600}
    except nuvix15se.Closed:
        pass
    deadline = time.monotonic() + 30
    while any(t.name == "nuvix15se-events" for t in threading.enumerate()) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not any(t.name == "nuvix15se-events" for t in threading.enumerate())
    assert client.closed


def test_a_closed_client_refuses_every_call(connect, server):
    client = connect()
    client.close()
    client.close()
    calls = [
        lambda: client.connect(server.host, server.port, password=PASSWORD),
        lambda: client.subscribe(channels=["AB"]),
        lambda: client.publish("AB", b"x"),
        lambda: client.publish_subject("news", b"x"),
        lambda: client.block_delay,
    ]
    for call in calls:
        with pytest.raises(nuvix15se.Closed):
            call()
    assert list(client.messages()) == []


def test_waits_for_the_server_are_refused_in_the_status_handler(connect):
    client = connect()
    refused = []

    def handler(status):
        try:
            client.subscribe(channels=["WS"])
        except RuntimeError as error:
            refused.append(error)

    client.on_status(handler)
    client.subscribe(channels=["WH"])
    deadline = time.monotonic() + 30
    while not refused and time.monotonic() < deadline:
        time.sleep(0.01)
    assert refused


def test_every_close_returns_once_the_client_is_closed(make_client):
    def events_thread_alive():
        return any(t.name == "nuvix15se-events" for t in threading.enumerate())

    for _ in range(20):
        client = make_client()
        start = threading.Barrier(3)
        alive_after_close = []

        def close():
            start.wait()
            client.close()
            alive_after_close.append(events_thread_alive())

        closers = [threading.Thread(target=close) for _ in range(3)]
        for closer in closers:
            closer.start()
        for closer in closers:
            closer.join(30)
        assert alive_after_close == [False, False, False]
