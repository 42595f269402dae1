"""The login's verdict as connect() reports it."""

from __future__ import annotations

import os
import socket
import subprocess
import threading
import time

import pytest

import nuvix15se
from conftest import PASSWORD, free_port


@pytest.mark.parametrize("password, route, error, code", [
    (PASSWORD, "direct", None, 200),
    ("wrong", "direct", nuvix15se.LoginRefused, -401),
    (PASSWORD, "closed-port", nuvix15se.ConnectError, nuvix15se.codes.CONNECT_FAILED),
    (PASSWORD, "closed-proxy", nuvix15se.ConnectError, nuvix15se.codes.PROXY_FAILED),
], ids=["accepted", "refused", "no-server", "no-proxy"])
def test_connect_reports_the_verdict(make_client, server, password, route, error, code):
    client = make_client()
    port = free_port() if route == "closed-port" else server.port
    proxy = (server.host, free_port()) if route == "closed-proxy" else None
    if error is None:
        status = client.connect(server.host, port, user="demo", password=password)
        assert (status.code, client.connected) == (code, True)
        return
    with pytest.raises(error) as raised:
        client.connect(server.host, port, user="demo", password=password, proxy=proxy)
    assert raised.value.code == code
    assert raised.value.text
    assert not client.connected


def test_no_verdict_in_time_is_a_login_timeout_and_disconnects(make_client):
    # A server that sends its init line and then never answers the login.
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        ended = threading.Event()

        def silent_server():
            peer, _ = listener.accept()
            with peer:
                peer.sendall(b"xinit 1A2B\r\n")
                while peer.recv(4096):
                    pass
            ended.set()

        threading.Thread(target=silent_server, daemon=True).start()
        client = make_client()
        with pytest.raises(nuvix15se.ConnectError) as raised:
            client.connect("127.0.0.1", listener.getsockname()[1], password=PASSWORD, timeout=1.0)
        assert raised.value.code == nuvix15se.codes.LOGIN_TIMEOUT
        assert ended.wait(30), "the connection was left open"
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


@pytest.fixture
def http_proxy(server, tmp_path):
    """tinyproxy on a free port, letting CONNECT reach the server's port."""
    program = next((p for p in ("/usr/bin/tinyproxy", "/usr/sbin/tinyproxy") if os.access(p, os.X_OK)), None)
    if program is None:
        pytest.skip("tinyproxy is not installed")
    port = free_port()
    config = tmp_path / "tinyproxy.conf"
    config.write_text(f"Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                      f"ConnectPort {server.port}\nLogLevel Info\nLogFile \"{tmp_path}/tinyproxy.log\"\n")
    process = subprocess.Popen([program, "-d", "-c", str(config)], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or process.poll() is not None:
                    pytest.skip("tinyproxy did not start listening")
                time.sleep(0.05)
        yield ("127.0.0.1", port)
    finally:
        process.terminate()
        process.wait(30)


def test_connect_through_an_http_proxy(make_client, server, http_proxy):
    client = make_client()
    assert client.connect(server.host, server.port, password=PASSWORD, proxy=http_proxy).code == 200
    assert client.subscribe(channels=["PX"]) == {"PX": 600}
    client.publish("PX", b"through the tunnel")
    assert next(client.messages(timeout=30)).data == b"through the tunnel"
