"""The link's table of operations as ctypes calls it: slot 23, PublishMessages,
takes an array of NuvixMessage laid out as in the C header."""

from __future__ import annotations

import ctypes

import pytest

from nuvix15se import codes
from nuvix15se._library import NuvixMessage, RawLink

pytestmark = pytest.mark.usefixtures("library")


def test_publish_messages_reads_each_field_of_the_structure() -> None:
    link = RawLink()
    try:
        rows = [
            (b"AB", None, b"hi", 0, codes.SEND_FAILED),        # no connection: not written
            (b"A", None, b"hi", 0, codes.INVALID_CHANNEL),      # a one-letter channel
            (b"AB", b"a\x01b", b"hi", 0, codes.INVALID_CHANNEL),  # a name with a field separator
            (b"", None, b"hi", 1, codes.INVALID_SUBJECT),       # an empty subject
            (b"news", None, b"", 1, codes.INVALID_DATA),        # no data
        ]
        messages = (NuvixMessage * len(rows))(
            *[NuvixMessage(target, name, data, len(data), subject) for target, name, data, subject, _ in rows]
        )
        results = (ctypes.c_int * len(rows))()
        assert link.call("PublishMessages", messages, len(rows), results) == 0
        assert list(results) == [expected for *_, expected in rows]
        assert link.call("PublishMessages", messages, -1, results) == codes.INVALID_DATA
        assert link.call("GetVersion") == b"1.0.9"  # slot 22 where it was
    finally:
        link.release()
