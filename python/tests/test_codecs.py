"""The payload encodings, held to the library's worked examples and its rules."""

from __future__ import annotations

import os
import random

import pytest

import nuvix15se

pytestmark = pytest.mark.usefixtures("library")

H = bytes.fromhex

# The same rows as the library's own encoding tests.
ESCAPE_ROWS = [
    ("41420d0a43", "41428d8a43"),
    ("410a8a00", "418a0b8a0e"),
    ("8a418b0a", "0c8a418b0b8a"),
    ("00", "0e"),
    ("0e", "8e"),
    ("8e", "0b8e"),
    ("0b0c", "8b8c"),
    ("8a0a8b", "0b8a8a0b8b"),
    ("8a008b", "0c8a0e8b"),
    ("8a8b8c0a0b", "0c8a8b8c0c8a8b"),
    ("", ""),
]
PACK_ROWS = [
    ("486921", "a8c94120"),
    ("6162636465666768", "c1c2c3c4c5c6c720c820"),
    ("c869007f", "a8c920df21"),
    ("", ""),
]


@pytest.mark.parametrize("plain, encoded", ESCAPE_ROWS)
def test_escape_encoding_worked_examples(plain, encoded):
    assert nuvix15se.escape_encode(H(plain)) == H(encoded)
    assert nuvix15se.escape_decode(H(encoded)) == H(plain)


@pytest.mark.parametrize("plain, packed", PACK_ROWS)
def test_seven_bit_packing_worked_examples(plain, packed):
    assert nuvix15se.pack7(H(plain)) == H(packed)
    assert nuvix15se.unpack7(H(packed)) == H(plain)


def _inputs():
    rng = random.Random(25)
    specials = bytes([0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x41])
    yield "all-bytes", bytes(range(256)) * 2
    for size in (1, 6, 7, 8, 505, 1010, 1011, 5000):
        yield f"random-{size}", bytes(rng.randrange(256) for _ in range(size))
        # Specials of both classes: many shifts, windows that end in either mode.
        yield f"specials-{size}", bytes(rng.choice(specials) for _ in range(size))


@pytest.mark.parametrize("name, data", list(_inputs()), ids=[name for name, _ in _inputs()])
def test_encodings_round_trip_within_their_alphabets(name, data):
    escaped = nuvix15se.escape_encode(data)
    assert not set(escaped) & {0x00, 0x0A, 0x0D}
    assert nuvix15se.escape_decode(escaped) == data
    packed = nuvix15se.pack7(data)
    assert len(packed) == len(data) + (len(data) + 6) // 7
    assert all(0x20 <= c <= 0x5F or 0xA0 <= c <= 0xDF for c in packed)
    assert nuvix15se.unpack7(packed) == data


def test_encodings_take_any_bytes_like_object():
    data = os.urandom(100)
    assert nuvix15se.pack7(bytearray(data)) == nuvix15se.pack7(memoryview(data)) == nuvix15se.pack7(data)
