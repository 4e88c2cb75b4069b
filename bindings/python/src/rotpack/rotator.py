"""Rotators: the Codec's own rotator face, and rotators written in Python.

Packing and unpacking do every rotation through the rotator that ``Init``
bound. The Codec's own is fast: the library cuts and rotates whole runs of
blocks at once. A rotator written in Python is called for every block and
every key-stream step, from the thread that packs: the slow path, by orders
of magnitude, for hosts that want to see or change every rotation.
"""

from __future__ import annotations

import threading
from typing import Optional

from ._arguments import writable_run
from ._faces import ROTATOR_SLOTS, Face

INT32_MIN = -(2**31)


def _int32(value: int) -> int:
    return (value - INT32_MIN) % 2**32 + INT32_MIN


def rotate_bits(data: object, bits: int) -> bool:
    """Rotates the writable run ``data``, read as one little-endian bit
    string, right for positive ``bits`` and left for negative ones, by
    ``bits`` modulo 8 taken with its sign. Returns False, changing nothing,
    for an empty run or an amount that is a multiple of 8.

    The same arithmetic as the Codec's ``Rotate``, in Python."""
    view = memoryview(data).cast("B")  # type: ignore[arg-type]
    bits = _int32(bits)
    amount = abs(bits) % 8
    length = len(view)
    if amount == 0 or length == 0:
        return False
    width = 8 * length
    value = int.from_bytes(view, "little")
    if bits < 0:
        amount = width - amount
    value = ((value >> amount) | (value << (width - amount))) & ((1 << width) - 1)
    view[:] = value.to_bytes(length, "little")
    return True


class HostRotator:
    """Base of a rotator written in Python, bound with
    ``Codec(rotator=...)`` or ``Codec.bind(rotator=...)``.

    ``rotate_right(data, bits)`` and ``rotate_left(data, bits)`` receive a
    writable memoryview over the library's bytes, valid only during the call,
    and return True when they rotated the run. An exception, or False for an
    amount that is not a multiple of 8, makes the Pack or Unpack in progress
    fail: the library itself does not look at rotation results.

    This class rotates exactly as the Codec does; subclasses override the two
    methods to observe or replace the rotation. Any object with these two
    methods can be bound.
    """

    def rotate_right(self, data: memoryview, bits: int) -> bool:
        return rotate_bits(data, bits)

    def rotate_left(self, data: memoryview, bits: int) -> bool:
        return rotate_bits(data, -_int32(bits))


class Rotator:
    """The Codec's rotator face, holding one reference on the Codec."""

    def __init__(self, address: int, owner: object) -> None:
        self._face = Face(address, ROTATOR_SLOTS)
        # Calls go through the owning Codec's lock (one object, one thread);
        # the Codec itself is not kept alive by its face.
        self._lock: threading.RLock = getattr(owner, "_lock", threading.RLock())

    def __enter__(self) -> "Rotator":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Gives back this face's reference (once)."""
        with self._lock:
            self._face.release()

    def ref_count(self) -> int:
        """The Codec's reference count (AddRef, then Release)."""
        with self._lock:
            return self._face.ref_count()

    def rotate_right(self, data: object, bits: int) -> bool:
        return self._rotate("RotateRight", data, bits)

    def rotate_left(self, data: object, bits: int) -> bool:
        return self._rotate("RotateLeft", data, bits)

    def _rotate(self, slot: str, data: object, bits: int) -> bool:
        run, length = writable_run(data, "data")
        with self._lock:
            result = self._face.call(slot, run if length else None, length, _int32(bits))
        del run
        return bool(result)

    def _source_address(self) -> Optional[int]:
        if not self._face.alive:
            raise ValueError("operation on a closed Rotator")
        return self._face.address
