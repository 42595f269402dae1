"""Fixtures: the library under test, a reference server on a free port, clients.

NUVIX15SE_LIBRARY names the built library and NUVIX_SERVER the nuvix-server
program (the test command sets both); without them the newest build under
build/ is used, and tests that need what is missing are skipped.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import Callable, Iterator, List, Optional

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parent.parent
REPOSITORY = PACKAGE_ROOT.parent
PASSWORD = "secret"

sys.path.insert(0, str(PACKAGE_ROOT))


def _newest(pattern: str) -> Optional[Path]:
    found = sorted(REPOSITORY.glob(pattern), key=lambda p: p.stat().st_mtime, reverse=True)
    return found[0] if found else None


def _library() -> Optional[Path]:
    if os.environ.get("NUVIX15SE_LIBRARY"):
        found: Optional[Path] = Path(os.environ["NUVIX15SE_LIBRARY"]).resolve()
    else:
        found = _newest("build/*/libnuvix15se.so.1")
    if found is not None:
        os.environ["NUVIX15SE_LIBRARY"] = str(found)
    return found


LIBRARY = _library()


def _server_program() -> Optional[Path]:
    if os.environ.get("NUVIX_SERVER"):
        return Path(os.environ["NUVIX_SERVER"]).resolve()
    return _newest("build/*/tools/nuvix-server")


@pytest.fixture(scope="session")
def library() -> Path:
    if LIBRARY is None or not LIBRARY.exists():
        pytest.skip("the library is not built (set NUVIX15SE_LIBRARY)")
    return LIBRARY


class Server:
    def __init__(self, program: Path) -> None:
        self.program = program
        environment = dict(os.environ, NUVIX_SERVER_PASSWORD=PASSWORD)
        self.process = subprocess.Popen([str(program), "--port", "0", "--quiet"], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, env=environment, text=True)
        assert self.process.stdout is not None
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"nuvix-server did not start: {line!r}")
        self.host = "127.0.0.1"
        self.port = int(line.split()[2])

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        if self.process.stdout is not None:
            self.process.stdout.close()


@pytest.fixture(scope="session")
def server(library: Path) -> Iterator[Server]:
    program = _server_program()
    if program is None or not program.exists():
        pytest.skip("nuvix-server is not built (set NUVIX_SERVER)")
    running = Server(program)
    yield running
    running.stop()


@pytest.fixture
def make_client(library: Path) -> Iterator[Callable[..., "object"]]:
    """Makes clients (keyword arguments go to Client) and closes them after the test."""
    import nuvix15se

    made: List[nuvix15se.Client] = []

    def make(**options: object) -> nuvix15se.Client:
        client = nuvix15se.Client(**options)  # type: ignore[arg-type]
        made.append(client)
        return client

    yield make
    for client in made:
        client.close()


@pytest.fixture
def connect(make_client: Callable[..., "object"], server: Server) -> Callable[..., "object"]:
    """A client logged in to the server."""

    def connected(**options: object) -> object:
        client = make_client(**options)
        client.connect(server.host, server.port, user="demo", password=PASSWORD)  # type: ignore[attr-defined]
        return client

    return connected


def free_port() -> int:
    """A port nobody listens on (bound, then released)."""
    import socket

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])
