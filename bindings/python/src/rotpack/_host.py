"""A library-side face for a rotator written in Python.

The library sees an object whose table is AddRef, Release, QueryInterface,
Probe, RotateRight, RotateLeft. One table of callbacks serves every such
object and dispatches on the face's address, so no callback is ever freed
while the library might still call it. A face exists while the library (or
the Codec binding it) holds a reference; the last Release drops it.

Each Python rotator object has at most one face at a time, so binding the
same object to several Codecs shares one lock and the object is entered from
one thread at a time.
"""

from __future__ import annotations

import ctypes
import threading
from typing import Dict, Optional

from ._faces import IID_BASE, IID_MAIN, IID_ROTATOR, OUT_POINTER
from ._library import FUNCTYPE

c_void_p = ctypes.c_void_p

_COUNT_T = FUNCTYPE(ctypes.c_int32, c_void_p)
_QUERY_T = FUNCTYPE(ctypes.c_uint8, c_void_p, ctypes.c_uint32, OUT_POINTER)
_ROTATE_T = FUNCTYPE(ctypes.c_uint8, c_void_p, c_void_p, ctypes.c_int32, ctypes.c_int32)

# Reentrant: a collection that runs while it is held may release a face.
_registry_lock = threading.RLock()
_by_address: Dict[int, "HostFace"] = {}
_by_rotator: Dict[int, "HostFace"] = {}


class HostFace:
    """The face the library holds for one Python rotator object."""

    def __init__(self, rotator: object) -> None:
        self.rotator = rotator
        self.count = 1
        self.lock = threading.RLock()
        self.failure: Optional[BaseException] = None
        self._object = (c_void_p * 1)(ctypes.addressof(_TABLE))
        self.address = ctypes.addressof(self._object)

    def add_ref(self) -> int:
        with _registry_lock:
            self.count += 1
            return self.count

    def release(self) -> int:
        with _registry_lock:
            self.count -= 1
            if self.count == 0:
                del _by_address[self.address]
                del _by_rotator[id(self.rotator)]
            return self.count

    def take_failure(self) -> Optional[BaseException]:
        with self.lock:
            failure, self.failure = self.failure, None
            return failure

    def rotate(self, method_name: str, buffer: Optional[int], length: int, bits: int) -> int:
        # The library's own contract: nothing to do, nothing touched.
        if not buffer or length <= 0:
            return 0
        with self.lock:
            try:
                run = (ctypes.c_uint8 * length).from_address(buffer)
                with memoryview(run).cast("B") as view:
                    done = bool(getattr(self.rotator, method_name)(view, bits))
                if not done and abs(bits) % 8 != 0:
                    raise RuntimeError(
                        "%s(%d bytes, %d) reported that it did not rotate"
                        % (method_name, length, bits)
                    )
                return 1 if done else 0
            except BaseException as error:  # noqa: B902 - nothing may unwind into the library
                if self.failure is None:
                    self.failure = error
                return 0


def face_for(rotator: object) -> HostFace:
    """The rotator's face with one more reference for the caller: a new one
    (count 1) or the one the library holds already."""
    made = HostFace(rotator)  # made before the lock is taken
    with _registry_lock:
        face = _by_rotator.get(id(rotator))
        if face is not None:
            face.count += 1
            return face
        _by_address[made.address] = made
        _by_rotator[id(rotator)] = made
        return made


def live_faces() -> int:
    """How many rotator faces the library still holds."""
    with _registry_lock:
        return len(_by_address)


def _lookup(this: Optional[int]) -> Optional[HostFace]:
    with _registry_lock:
        return _by_address.get(this or 0)


def _add_ref(this):
    face = _lookup(this)
    return face.add_ref() if face is not None else 0


def _release(this):
    face = _lookup(this)
    return face.release() if face is not None else 0


def _query_interface(this, interface_id, out):
    try:
        out[0] = None
        face = _lookup(this)
        if face is None or interface_id not in (IID_BASE, IID_MAIN, IID_ROTATOR):
            return 0
        face.add_ref()
        out[0] = face.address
        return 1
    except BaseException:  # noqa: B902 - nothing may unwind into the library
        return 0


def _probe(this):
    return 1


def _rotate_right(this, buffer, length, bits):
    face = _lookup(this)
    return face.rotate("rotate_right", buffer, length, bits) if face is not None else 0


def _rotate_left(this, buffer, length, bits):
    face = _lookup(this)
    return face.rotate("rotate_left", buffer, length, bits) if face is not None else 0


_CALLBACKS = (
    _COUNT_T(_add_ref),
    _COUNT_T(_release),
    _QUERY_T(_query_interface),
    _COUNT_T(_probe),
    _ROTATE_T(_rotate_right),
    _ROTATE_T(_rotate_left),
)
_TABLE = (c_void_p * len(_CALLBACKS))(*(ctypes.cast(c, c_void_p).value for c in _CALLBACKS))
