"""Finding and loading the shared library, and calling a link by slot position.

The library exports one C function, CreateNuvix15SELink, which hands out a
link: a C++ object whose first word points to a table of 24 functions, the
operations of INuvix15SELink in their fixed order (slot 23, PublishMessages,
came after the first 23, which kept their places). Each takes the object as
its first argument (the ``this`` pointer). On 64-bit Windows there is one
calling convention, the same for member and free functions, so the same
ctypes prototypes serve both systems. ctypes releases the interpreter lock
around every call, which the library needs: its receive thread calls back
into Python while an application thread waits in Connect or Release.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from ctypes import POINTER, c_bool, c_char_p, c_int, c_void_p
from typing import Any, Dict, List, Optional, Tuple

from . import codes
from .errors import Error, LibraryNotFound

ENVIRONMENT_VARIABLE = "NUVIX15SE_LIBRARY"

if sys.platform == "win32":
    LIBRARY_NAMES: Tuple[str, ...] = ("nuvix15se.dll",)
elif sys.platform == "darwin":
    LIBRARY_NAMES = ("libnuvix15se.1.dylib", "libnuvix15se.dylib")
else:
    LIBRARY_NAMES = ("libnuvix15se.so.1", "libnuvix15se.so")

_PACKAGE_DIRECTORY = os.path.dirname(os.path.abspath(__file__))

class NuvixMessage(ctypes.Structure):
    """One message of PublishMessages (slot 23), laid out as in Nuvix15SE.h."""

    _fields_ = [
        ("target", c_char_p),
        ("messageName", c_char_p),
        ("data", c_char_p),
        ("length", c_int),
        ("subject", c_int),
    ]


# The interface's operations in slot order: name, result type, argument types
# after the object pointer. The order is the binary interface of the library.
_SLOTS: Tuple[Tuple[str, Any, Tuple[Any, ...]], ...] = (
    ("AddRef", None, ()),
    ("Release", None, ()),
    ("Advise", c_bool, (c_void_p, POINTER(c_int))),
    ("Unadvise", c_bool, (c_int,)),
    ("Connect", c_int, (c_char_p, c_int, c_char_p, c_int, c_char_p, c_char_p, c_char_p, c_char_p)),
    ("Disconnect", c_int, ()),
    ("SubscribeChannels", c_int, (c_char_p,)),
    ("UnsubscribeChannels", c_int, (c_char_p,)),
    ("SubscribeSubjects", c_int, (c_char_p,)),
    ("UnsubscribeSubjects", c_int, (c_char_p,)),
    ("PublishChannelMessage", c_int, (c_char_p, c_char_p, c_char_p, c_int)),
    ("PublishSubjectMessage", c_int, (c_char_p, c_char_p, c_int)),
    ("EncodePacked", c_int, (c_void_p, c_int, c_char_p, c_int)),
    ("DecodePacked", c_int, (c_void_p, c_int, c_char_p, c_int)),
    ("EncodeEscaped", c_int, (c_void_p, c_int, c_char_p, c_int)),
    ("DecodeEscaped", c_int, (c_void_p, c_int, c_char_p, c_int)),
    ("SetBlockDelay", c_int, (c_int,)),
    ("GetBlockDelay", c_int, ()),
    ("SetBlockSize", c_int, (c_int,)),
    ("GetBlockSize", c_int, ()),
    ("SetKeepAliveTimeout", c_int, (c_int,)),
    ("GetKeepAliveTimeout", c_int, ()),
    ("GetVersion", c_char_p, ()),
    ("PublishMessages", c_int, (POINTER(NuvixMessage), c_int, POINTER(c_int))),
)
SLOT = {name: index for index, (name, _, _) in enumerate(_SLOTS)}
_PROTOTYPES = tuple(ctypes.CFUNCTYPE(result, c_void_p, *args) for _, result, args in _SLOTS)

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_library_place = ""
# The function tables seen so far, by their address: every link of one
# library shares one table, so its callables are made once.
_tables: Dict[int, Tuple[Any, ...]] = {}


def _open(path: str) -> ctypes.CDLL:
    library = ctypes.CDLL(path)
    factory = library.CreateNuvix15SELink  # AttributeError when it is not the library
    factory.argtypes = [POINTER(c_void_p)]
    factory.restype = c_bool
    return library


def _candidates() -> List[Tuple[str, str]]:
    """The places to try, in order, as (what, path or name for the loader)."""
    places: List[Tuple[str, str]] = []
    for name in LIBRARY_NAMES:
        places.append(("beside the package", os.path.join(_PACKAGE_DIRECTORY, name)))
    for name in LIBRARY_NAMES:
        places.append(("system loader", name))
    found = ctypes.util.find_library("nuvix15se")
    if found and found not in LIBRARY_NAMES:
        places.append(("system loader", found))
    return places


def load() -> ctypes.CDLL:
    """The library, loaded once: from NUVIX15SE_LIBRARY when it is set, else
    from the package's folder, else through the system's loader."""
    global _library, _library_place
    with _lock:
        if _library is not None:
            return _library
        explicit = os.environ.get(ENVIRONMENT_VARIABLE)
        if explicit:
            try:
                _library, _library_place = _open(explicit), explicit
            except (OSError, AttributeError) as error:
                raise LibraryNotFound(f"{ENVIRONMENT_VARIABLE}={explicit} could not be loaded: {error}") from None
            return _library
        tried = [f"{ENVIRONMENT_VARIABLE} (not set)"]
        for what, place in _candidates():
            if what == "beside the package" and not os.path.exists(place):
                tried.append(f"{place} (no such file)")
                continue
            try:
                _library, _library_place = _open(place), place
                return _library
            except (OSError, AttributeError) as error:
                tried.append(f"{place} ({what}: {error})")
        raise LibraryNotFound("the nuvix15se library was not found; looked at: " + "; ".join(tried))


def library_path() -> str:
    """Where the loaded library came from (as the loader was asked for it)."""
    load()
    return _library_place


class RawLink:
    """One link object, called by slot position. Not thread-aware itself:
    the owner makes sure no call runs after ``release``."""

    def __init__(self) -> None:
        library = load()
        pointer = c_void_p()
        if not library.CreateNuvix15SELink(ctypes.byref(pointer)) or not pointer.value:
            raise Error(codes.NO_LINK)
        self.address: int = pointer.value
        table_address = ctypes.cast(pointer, POINTER(c_void_p))[0]
        with _lock:
            functions = _tables.get(table_address)
            if functions is None:
                table = ctypes.cast(table_address, POINTER(c_void_p))
                functions = tuple(prototype(table[i]) for i, prototype in enumerate(_PROTOTYPES))
                _tables[table_address] = functions
        self._functions = functions

    def call(self, slot: str, *args: Any) -> Any:
        return self._functions[SLOT[slot]](self.address, *args)

    def release(self) -> None:
        """Drops the one reference this object holds; the link then ends."""
        self.call("Release")
        self.address = 0
