"""ByteBuffer: the library's first-in, first-out byte queue."""

from __future__ import annotations

import ctypes
import threading
from typing import Optional

from ._arguments import UINT32_MAX, readable_run
from ._faces import BUFFER_SLOTS, CLSID_BYTE_BUFFER, IID_MAIN, Face
from ._library import create_instance
from .errors import BufferRefused, Error

LOCK_TOKEN_MASK = 0x3FFFFFFF
LOCK_APPEND_FLAG = 0x40000000
LOCK_READ_FLAG = 0x80000000


def _check_count(count: int) -> int:
    if not 0 <= count <= UINT32_MAX:
        raise ValueError("a byte count is 0 to %d, not %d" % (UINT32_MAX, count))
    return count


class ByteBuffer:
    """A growable byte queue: append at the back, read at the front.

    Holds one reference on the library's object and gives it back once, on
    ``close()`` or at the end of a ``with`` block. Operations the library
    refuses raise ``BufferRefused``.
    """

    def __init__(self, _address: Optional[int] = None) -> None:
        if _address is None:
            _address = create_instance(CLSID_BYTE_BUFFER, IID_MAIN)
            if _address is None:
                raise Error("the library made no ByteBuffer")
        self._face = Face(_address, BUFFER_SLOTS)
        self._lock = threading.RLock()

    def __enter__(self) -> "ByteBuffer":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Gives back this object's reference (once; later calls do nothing)."""
        with self._lock:
            self._face.release()

    @property
    def closed(self) -> bool:
        return not self._face.alive

    def ref_count(self) -> int:
        """The library object's reference count (AddRef, then Release)."""
        with self._lock:
            return self._face.ref_count()

    def append(self, data: object, replace: bool = False) -> None:
        """Adds the bytes at the back; with ``replace``, first drops what is
        held (then an empty ``data`` leaves the buffer empty)."""
        run, length = readable_run(data)
        _check_count(length)
        with self._lock:
            if not self._face.call("Append", run if length else None, length, int(replace)):
                if length == 0:
                    raise BufferRefused("nothing to append")
                raise BufferRefused("append refused: an append lock is held, or no memory")

    def read(self, count: int, consume: bool = True) -> bytes:
        """The first ``count`` bytes; with ``consume``, also removes them."""
        _check_count(count)
        with self._lock:
            size = self._face.call("GetSize")
            if count > size or size == 0:
                # Refused before a target of the asked size is made.
                raise BufferRefused("%d bytes asked, %d held" % (count, size))
            target = (ctypes.c_uint8 * count)()
            self._refuse_read(self._face.call("Read", target, count, int(consume)), count)
        return bytes(target)

    def peek(self, count: int) -> bytes:
        """The first ``count`` bytes, left in place."""
        return self.read(count, consume=False)

    def skip(self, count: int) -> None:
        """Drops the first ``count`` bytes without copying them."""
        _check_count(count)
        with self._lock:
            self._refuse_read(self._face.call("Read", None, count, 1), count)

    def _refuse_read(self, result: int, count: int) -> None:
        if result:
            return
        size = self._face.call("GetSize")
        if count > size or size == 0:
            raise BufferRefused("%d bytes asked, %d held" % (count, size))
        raise BufferRefused("read refused: a read lock is held, or no memory")

    def clear(self) -> None:
        """Drops every held byte, whatever the locks."""
        with self._lock:
            self._face.call("Clear")

    def size(self) -> int:
        """The number of bytes held."""
        with self._lock:
            return self._face.call("GetSize")

    def __len__(self) -> int:
        return self.size()

    def data(self) -> bytes:
        """A copy of every held byte, front first."""
        with self._lock:
            address = self._face.call("GetData")
            size = self._face.call("GetSize")
            if address is None:
                if size == 0:
                    return b""
                raise BufferRefused("the data is not lent while a lock is held")
            return ctypes.string_at(address, size)

    def lock(self, append: bool = False, read: bool = False) -> "BufferLock":
        """Takes a lock token, blocking appends and/or reads for every caller
        until it is handed back. Use the result in a ``with`` block, or call
        its ``unlock()``; tokens go back in the reverse order of issue."""
        if not append and not read:
            raise ValueError("a lock covers appends, reads or both")
        with self._lock:
            token = self._face.call("Lock", int(append), int(read))
        if token == 0:
            raise BufferRefused("30 lock tokens are outstanding")
        return BufferLock(self, token)

    def _unlock(self, token: int) -> None:
        with self._lock:
            if not self._face.call("Unlock", token):
                raise BufferRefused("token %#x is not the most recent outstanding one" % token)

    def create_buffer(self) -> "ByteBuffer":
        """A new, empty, unlocked buffer sharing nothing with this one."""
        out = ctypes.c_void_p()
        with self._lock:
            made = self._face.call("CreateBuffer", IID_MAIN, ctypes.byref(out), 0)
        if not made or out.value is None:
            raise Error("the library made no ByteBuffer")
        return ByteBuffer(out.value)

    def _source_address(self) -> int:
        if not self._face.alive:
            raise ValueError("operation on a closed ByteBuffer")
        return self._face.address


class BufferLock:
    """One lock token of a ByteBuffer."""

    def __init__(self, buffer: ByteBuffer, token: int) -> None:
        self.buffer = buffer
        self.token = token
        self._held = True

    @property
    def held(self) -> bool:
        return self._held

    def unlock(self) -> None:
        """Hands the token back; refused unless it is the most recent one."""
        if not self._held:
            raise BufferRefused("token %#x was handed back already" % self.token)
        self.buffer._unlock(self.token)
        self._held = False

    def __enter__(self) -> "BufferLock":
        return self

    def __exit__(self, *exc_info: object) -> None:
        if self._held:
            self.unlock()
