"""amessages() in an asyncio program."""

from __future__ import annotations

import asyncio

import nuvix15se


def test_async_iteration_receives_and_ends_after_its_timeout(connect):
    client = connect()
    client.subscribe(channels=["AS"], subjects=["async.news"])

    async def main():
        loop = asyncio.get_running_loop()
        # Published from another thread while the loop waits.
        loop.run_in_executor(None, lambda: (client.publish("AS", b"first"),
                                            client.publish_subject("async.news", "second")))
        return [(m.kind, m.data) async for m in client.amessages(timeout=2.0)]

    assert asyncio.run(main()) == [("channel", b"first"), ("subject", b"second")]


def test_close_ends_async_iteration(connect):
    client = connect()

    async def main():
        loop = asyncio.get_running_loop()
        loop.call_later(0.3, client.close)
        return [m async for m in client.amessages()]

    assert asyncio.run(asyncio.wait_for(main(), 60)) == []
    assert client.closed


def test_async_iteration_ends_at_once_without_a_connection(make_client):
    client: nuvix15se.Client = make_client()

    async def main():
        return [m async for m in client.amessages()]

    assert asyncio.run(asyncio.wait_for(main(), 60)) == []
