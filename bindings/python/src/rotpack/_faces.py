"""Faces: an object's table of operations, called slot by slot.

A face is the address of a word that holds the address of the table; each
slot is called with the face itself as the first argument. Every face begins
with AddRef, Release, QueryInterface and Probe.

A ``Face`` holds exactly one reference, taken when the library handed the
pointer out, and gives it back exactly once: through ``release()``, or, as a
safety net only, when the Python object is collected or the interpreter exits.
"""

from __future__ import annotations

import ctypes
import weakref
from typing import Callable, Dict, Optional, Sequence, Tuple

from ._library import FUNCTYPE

c_void_p = ctypes.c_void_p
c_int32 = ctypes.c_int32
c_uint8 = ctypes.c_uint8
c_uint32 = ctypes.c_uint32
c_char_p = ctypes.c_char_p
OUT_POINTER = ctypes.POINTER(c_void_p)

CLSID_CODEC = 0
CLSID_BYTE_BUFFER = 1
IID_BASE = 0
IID_MAIN = 1
IID_ROTATOR = 2
IID_ARCHIVE_CODEC = 3

Signature = Tuple[str, object, Sequence[object]]

BASE_SLOTS: Sequence[Signature] = (
    ("AddRef", c_int32, ()),
    ("Release", c_int32, ()),
    ("QueryInterface", c_uint8, (c_uint32, OUT_POINTER)),
    ("Probe", c_int32, ()),
)
CODEC_SLOTS: Sequence[Signature] = BASE_SLOTS + (("Rotate", c_uint8, (c_void_p, c_int32, c_int32)),)
ROTATOR_SLOTS: Sequence[Signature] = BASE_SLOTS + (
    ("RotateRight", c_uint8, (c_void_p, c_int32, c_int32)),
    ("RotateLeft", c_uint8, (c_void_p, c_int32, c_int32)),
)
ARCHIVE_SLOTS: Sequence[Signature] = BASE_SLOTS + (
    ("Init", c_uint8, (c_void_p, c_void_p)),
    ("Pack", c_uint8, (c_char_p, c_char_p, c_char_p)),
    ("Unpack", c_uint8, (c_char_p, c_char_p, c_char_p)),
)
BUFFER_SLOTS: Sequence[Signature] = BASE_SLOTS + (
    ("Read", c_uint8, (c_void_p, c_uint32, c_uint8)),
    ("Append", c_uint8, (c_void_p, c_uint32, c_uint8)),
    ("Clear", c_uint8, ()),
    ("GetSize", c_uint32, ()),
    ("GetData", c_void_p, ()),
    ("Lock", c_uint32, (c_uint8, c_uint8)),
    ("Unlock", c_uint8, (c_uint32,)),
    ("CreateBuffer", c_uint8, (c_uint32, OUT_POINTER, c_uint32)),
)

_prototypes: Dict[Tuple[object, ...], object] = {}


def _prototype(restype: object, argtypes: Sequence[object]):
    key = (restype,) + tuple(argtypes)
    prototype = _prototypes.get(key)
    if prototype is None:
        prototype = FUNCTYPE(restype, c_void_p, *argtypes)
        _prototypes[key] = prototype
    return prototype


def _bind_slots(address: int, slots: Sequence[Signature]) -> Dict[str, Callable[..., object]]:
    table = c_void_p.from_address(address).value
    width = ctypes.sizeof(c_void_p)
    bound: Dict[str, Callable[..., object]] = {}
    for index, (name, restype, argtypes) in enumerate(slots):
        entry = c_void_p.from_address(table + index * width).value
        function = _prototype(restype, argtypes)(entry)
        bound[name] = _with_face(function, address)
    return bound


def _with_face(function, address: int) -> Callable[..., object]:
    face = c_void_p(address)

    def call(*args):
        return function(face, *args)

    return call


def _give_back(release: Callable[[], int]) -> int:
    return release()


class Face:
    """One face of a library object, owning one reference on it."""

    def __init__(self, address: int, slots: Sequence[Signature]) -> None:
        self.address = address
        self.slots = _bind_slots(address, slots)
        # Runs at most once: at release(), at collection or at exit.
        self._finalizer = weakref.finalize(self, _give_back, self.slots["Release"])

    @property
    def alive(self) -> bool:
        return self._finalizer.alive

    def call(self, name: str, *args):
        if not self._finalizer.alive:
            raise ValueError("operation on a released face")
        return self.slots[name](*args)

    def release(self) -> Optional[int]:
        """Gives back this face's reference; the count left, or None when it
        had been given back already."""
        return self._finalizer()

    def ref_count(self) -> int:
        """The object's reference count, read as AddRef followed by Release."""
        self.call("AddRef")
        return self.call("Release")

    def query(self, interface_id: int) -> Optional[int]:
        """QueryInterface: the face's address, with one reference for the
        caller, or None."""
        out = c_void_p()
        if not self.call("QueryInterface", interface_id, ctypes.byref(out)):
            return None
        return out.value
