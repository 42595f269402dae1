"""subscribe() and unsubscribe() return the server's answer for each name."""

from __future__ import annotations

import signal
import threading
import time

import pytest

import nuvix15se
from conftest import PASSWORD, Server


@pytest.mark.parametrize("channels, subjects, answers", [
    (["AB"], ["news"], {"AB": 600, "news": 700}),
    # 0x4142 is the code of AB: the second name is a duplicate.
    (["AB", "0x4142"], [], {"AB": 600, "0x4142": 603}),
    # Names that come back in another form: a range, a name beginning with x.
    (["CD-CF", "xEF"], [], {"CD-CF": 600, "xEF": 600}),
    ([], ["news", "STOCK", "%Qorders"], {"news": 700, "STOCK": 700, "%Qorders": 700}),
    # A text is a list in the library's form.
    ("GH, IJ,KL", "a.b c.d", {"GH": 600, "IJ": 600, "KL": 600, "a.b": 700, "c.d": 700}),
], ids=["one-each", "duplicate-code", "read-back-forms", "subject-prefixes", "text-lists"])
def test_answers_per_name(connect, channels, subjects, answers):
    assert connect().subscribe(channels=channels, subjects=subjects) == answers


def test_answers_follow_the_subscription_state(connect):
    client = connect()
    steps = [
        (client.subscribe, {"SA": 600, "sub.a": 700}),
        (client.subscribe, {"SA": 603, "sub.a": 703}),
        (client.unsubscribe, {"SA": 600, "sub.a": 700}),
        (client.unsubscribe, {"SA": 604, "sub.a": 704}),
    ]
    for call, answers in steps:
        assert call(channels=["SA"], subjects=["sub.a"]) == answers


@pytest.mark.parametrize("channels, subjects", [
    (["A,B"], None),
    ([""], None),
    (["AB-"], None),
    (["A\nB"], None),
    (None, ["x" * 222]),
    (None, ["two words"]),
])
def test_names_that_cannot_be_answered_are_refused_before_sending(connect, channels, subjects):
    client = connect()
    with pytest.raises(nuvix15se.InvalidArgument):
        client.subscribe(channels=channels, subjects=subjects, timeout=1)
    # Nothing was sent: the next answer is that of the next request.
    assert client.subscribe(channels=["NX"]) == {"NX": 600}


def test_subscribing_without_a_connection_is_a_send_error(make_client):
    with pytest.raises(nuvix15se.SendError):
        make_client().subscribe(channels=["AB"], subjects=["news"], timeout=1)


def test_a_lost_connection_ends_the_wait_for_answers(make_client, server):
    own = Server(server.program)  # one this test may stop and kill
    try:
        client = make_client()
        client.connect(own.host, own.port, password=PASSWORD)
        own.process.send_signal(signal.SIGSTOP)  # no answer comes
        outcome = []
        waiter = threading.Thread(target=lambda: outcome.append(_subscribe_outcome(client)))
        waiter.start()
        time.sleep(0.5)
        own.process.kill()  # the connection ends while the answer is awaited
        waiter.join(60)
        assert outcome and isinstance(outcome[0], nuvix15se.ConnectionLost)
        assert list(client.messages(timeout=60)) == []  # ends at once: not connected
    finally:
        own.stop()


def _subscribe_outcome(client):
    try:
        return client.subscribe(channels=["LC"], timeout=60)
    except nuvix15se.Error as error:
        return error
