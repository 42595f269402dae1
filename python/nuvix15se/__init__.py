"""nuvix15se: the push-message client library, from Python.

The package loads the shared library (libnuvix15se.so, nuvix15se.dll) with
ctypes: from the path in NUVIX15SE_LIBRARY, else from the package's folder,
else through the system's loader. Nothing is compiled.

    import nuvix15se
    with nuvix15se.Client() as c:
        c.connect("127.0.0.1", 7474, user="demo", password="secret")
        c.subscribe(channels=["AB"], subjects=["news"])
        c.publish("AB", b"\\x00binary")
        for m in c.messages(timeout=5.0):
            print(m.kind, m.channel or m.subject, m.name, m.data)
"""

from . import codes
from ._encodings import escape_decode, escape_encode, library_version, pack7, unpack7
from ._library import ENVIRONMENT_VARIABLE, library_path
from ._types import Message, Status
from .client import Client
from .errors import (Closed, ConnectError, ConnectionLost, Error, InvalidArgument, LibraryNotFound, LoginRefused,
                     NoAnswer, SendError)

__version__ = "1.0.9"

__all__ = [
    "Client", "Message", "Status", "codes",
    "Error", "LibraryNotFound", "ConnectError", "LoginRefused", "SendError", "ConnectionLost",
    "InvalidArgument", "Closed", "NoAnswer",
    "escape_encode", "escape_decode", "pack7", "unpack7", "library_version", "library_path",
    "ENVIRONMENT_VARIABLE",
]
