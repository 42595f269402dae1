"""The login's verdict as connect() reports it."""

from __future__ import annotations

import pytest

import nuvix15se
from conftest import PASSWORD, free_port


@pytest.mark.parametrize("password, closed_port, error, code", [
    (PASSWORD, False, None, 200),
    ("wrong", False, nuvix15se.LoginRefused, -401),
    (PASSWORD, True, nuvix15se.ConnectError, nuvix15se.codes.CONNECT_FAILED),
], ids=["accepted", "refused", "no-server"])
def test_connect_reports_the_verdict(make_client, server, password, closed_port, error, code):
    client = make_client()
    port = free_port() if closed_port else server.port
    if error is None:
        status = client.connect(server.host, port, user="demo", password=password)
        assert (status.code, client.connected) == (code, True)
        return
    with pytest.raises(error) as raised:
        client.connect(server.host, port, user="demo", password=password)
    assert raised.value.code == code
    assert raised.value.text
    assert not client.connected


def test_a_refused_client_can_log_in_again(make_client, server):
    client = make_client()
    with pytest.raises(nuvix15se.LoginRefused):
        client.connect(server.host, server.port, password="wrong")
    assert client.connect(server.host, server.port, password=PASSWORD).code == 200
    assert client.subscribe(channels=["RL"]) == {"RL": 600}


def test_connect_again_replaces_the_connection(connect, server):
    client = connect()
    client.subscribe(channels=["RC"])
    assert client.connect(server.host, server.port, password=PASSWORD).code == 200
    # The new session holds no subscription of the old one.
    assert client.subscribe(channels=["RC"]) == {"RC": 600}


def test_login_words_with_a_nul_are_refused_before_connecting(make_client, server):
    with pytest.raises(nuvix15se.InvalidArgument):
        make_client().connect(server.host, server.port, user="de\0mo", password=PASSWORD)


def test_status_reports_reach_the_handler(make_client, server):
    client = make_client()
    seen = []
    client.on_status(seen.append)
    client.connect(server.host, server.port, password=PASSWORD)
    client.subscribe(channels=["ST"])
    codes = [status.code for status in seen]
    assert codes[:2] == [200, 600]
    assert seen[1].text == "ST - Command OK"


def test_a_failing_status_handler_does_not_stop_delivery(make_client, server):
    client = make_client()

    def broken(status):
        raise ValueError("handler fault")

    client.on_status(broken)
    client.connect(server.host, server.port, password=PASSWORD)
    assert client.subscribe(channels=["HF"]) == {"HF": 600}
    client.publish("HF", b"still here")
    assert next(client.messages(timeout=30)).data == b"still here"
