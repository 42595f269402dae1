"""Channel and subject messages arrive byte for byte."""

from __future__ import annotations

import os

import pytest

import nuvix15se
from conftest import PASSWORD

ALL_BYTES = bytes(range(256))


@pytest.fixture(scope="module")
def pair(server, library):
    subscriber = nuvix15se.Client()
    publisher = nuvix15se.Client(block_delay=10)
    for client in (subscriber, publisher):
        client.connect(server.host, server.port, password=PASSWORD)
    assert subscriber.subscribe(channels=["MSG"], subjects=["py.news"]) == {"MSG": 600, "py.news": 700}
    yield subscriber, publisher
    subscriber.close()
    publisher.close()


# kind, payload, message name, block size, the name that arrives
CASES = {
    "short-text": ("channel", "grüße", None, None, None),
    "binary-all-bytes": ("channel", ALL_BYTES, None, None, "JNuvix"),
    "named": ("channel", b"abc", "report", None, "report"),
    "multi-block": ("channel", os.urandom(5000), None, None, "JNuvix"),
    "many-small-blocks": ("channel", os.urandom(3000), "small", 64, "small"),
    "100kB": ("channel", os.urandom(100_000), None, None, "JNuvix"),
    "subject-text": ("subject", b"headline", None, None, None),
    "subject-binary": ("subject", ALL_BYTES * 3, None, None, None),
    "subject-100kB": ("subject", os.urandom(100_000), None, None, None),
}


@pytest.mark.parametrize("case", list(CASES))
def test_message_arrives_byte_exact(pair, case):
    kind, payload, name, block_size, arriving_name = CASES[case]
    subscriber, publisher = pair
    expected = payload.encode("utf-8") if isinstance(payload, str) else payload
    publisher.block_size = block_size or 1012
    if kind == "channel":
        assert publisher.publish("MSG", payload, name=name) == len(expected)
    else:
        assert publisher.publish_subject("py.news", payload) == len(expected)
    message = next(subscriber.messages(timeout=60), None)
    assert message is not None, "no message arrived"
    assert (message.kind, message.channel, message.subject, message.name) == (
        kind, "MSG" if kind == "channel" else None, "py.news" if kind == "subject" else None, arriving_name)
    assert message.data == expected


def test_messages_arrive_in_order_and_the_loop_ends_after_its_timeout(pair):
    subscriber, publisher = pair
    for index in range(20):
        publisher.publish("MSG", f"m{index}")
    received = [m.data for m in subscriber.messages(timeout=2.0)]
    assert received == [f"m{index}".encode() for index in range(20)]


@pytest.mark.parametrize("call, error", [
    (lambda c: c.publish("MSG", b""), "InvalidArgument"),
    (lambda c: c.publish("", b"x"), "InvalidArgument"),
    (lambda c: c.publish("M\nG", b"x"), "InvalidArgument"),
    (lambda c: c.publish_subject("x" * 222, b"x"), "InvalidArgument"),
])
def test_refused_publications_raise(pair, call, error):
    with pytest.raises(getattr(nuvix15se, error)) as raised:
        call(pair[1])
    assert raised.value.code in (-140, -141, -142)


def test_publishing_without_a_connection_is_a_send_error(make_client):
    with pytest.raises(nuvix15se.SendError) as raised:
        make_client().publish("MSG", b"nobody hears")
    assert raised.value.code == nuvix15se.codes.SEND_FAILED
