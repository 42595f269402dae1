"""The payload encodings of the library (slots 12 to 15), on bytes.

The library works on caller buffers; these functions size them, call the
link's slot and return the bytes it wrote. Each call uses a link of its own
(the encodings keep no state), released before it returns.
"""

from __future__ import annotations

import ctypes
from typing import Callable, TypeVar, Union

from . import codes
from ._library import RawLink
from .errors import InvalidArgument

Data = Union[bytes, bytearray, memoryview]
T = TypeVar("T")

# Slot 14 encodes into a window that ends at index 1012 (one line with room
# for CR LF); it never writes at index 1011 or beyond.
_ESCAPE_WINDOW = 1012
_LOCKING_SHIFT = 0x0C
_MAX_LENGTH = 2**31 - 1


def _with_link(work: Callable[[RawLink], T]) -> T:
    link = RawLink()
    try:
        return work(link)
    finally:
        link.release()


def _checked(data: Data, limit: int = _MAX_LENGTH) -> bytes:
    raw = bytes(data)
    if len(raw) > limit:
        raise InvalidArgument(codes.INVALID_DATA, "input longer than the library can count")
    return raw


def pack7(data: Data) -> bytes:
    """Seven-bit packing: every byte becomes one of 0x20..0x5F or 0xA0..0xDF,
    at one extra byte per seven (len(data) + ceil(len(data) / 7) bytes)."""
    raw = _checked(data, (_MAX_LENGTH - 1) * 7 // 8)
    out = ctypes.create_string_buffer(len(raw) + (len(raw) + 6) // 7 + 1)
    written = _with_link(lambda link: link.call("EncodePacked", out, 0, raw, len(raw)))
    return out.raw[:written]


def unpack7(text: Data) -> bytes:
    """The bytes of a seven-bit packed text."""
    raw = _checked(text)
    out = ctypes.create_string_buffer(len(raw) + 8)
    written = _with_link(lambda link: link.call("DecodePacked", out, 0, raw, len(raw)))
    return out.raw[:written]


def escape_encode(data: Data) -> bytes:
    """The escape encoding of block messages: bytes pass unchanged except
    NUL and the specials 10..14 and 138..142, which move behind shift markers;
    the text holds no NUL, CR or LF.

    Up to one line's window (about 1000 bytes) the text is exactly what the
    library puts in a block. A longer input is encoded window by window, as
    the library cuts a message into blocks; each window starts in the
    encoding's first mode, so a window that ends in the second is closed with
    one more locking shift, and escape_decode of the whole text gives the
    input back."""
    raw = _checked(data)

    def encode(link: RawLink) -> bytes:
        window = ctypes.create_string_buffer(_ESCAPE_WINDOW)
        pieces = []
        offset = 0
        while offset < len(raw):
            ctypes.memset(window, 0, _ESCAPE_WINDOW)
            chunk = raw[offset:offset + _ESCAPE_WINDOW]
            consumed = link.call("EncodeEscaped", window, 0, chunk, len(chunk))
            if consumed <= 0:
                raise RuntimeError("the escape encoder consumed nothing")
            # The encoder writes no NUL, so the text ends at the first one.
            piece = window.raw.split(b"\0", 1)[0]
            offset += consumed
            if offset < len(raw) and piece.count(_LOCKING_SHIFT) % 2:
                piece += bytes((_LOCKING_SHIFT,))
            pieces.append(piece)
        return b"".join(pieces)

    return _with_link(encode) if raw else b""


def escape_decode(text: Data) -> bytes:
    """The bytes of an escape-encoded text."""
    raw = _checked(text)
    out = ctypes.create_string_buffer(len(raw) + 1)
    written = _with_link(lambda link: link.call("DecodeEscaped", out, 0, raw, len(raw)))
    return out.raw[:written]


def library_version() -> str:
    """The loaded library's version ("1.0.9")."""
    version = _with_link(lambda link: link.call("GetVersion"))
    return version.decode("ascii", "replace") if version else ""
