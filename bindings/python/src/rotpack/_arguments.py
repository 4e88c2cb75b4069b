"""Paths, passwords and byte runs as the library takes them."""

from __future__ import annotations

import ctypes
import os
from typing import Tuple, Union

from ._library import WINDOWS

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
PasswordArg = Union[str, bytes]

INT32_MAX = 2**31 - 1
UINT32_MAX = 2**32 - 1


def encode_path(path: PathArg, what: str) -> bytes:
    """A path as the zero-terminated single-byte string the library takes:
    the file system encoding on POSIX, the ANSI code page on Windows."""
    value = os.fspath(path)
    if isinstance(value, bytes):
        encoded = value
    elif WINDOWS:
        try:
            # 'mbcs' is the ANSI code page; strict refuses best-fit guesses.
            encoded = value.encode("mbcs", "strict")
        except UnicodeEncodeError as error:
            raise ValueError(
                "%s %r has characters the ANSI code page cannot carry (%s)"
                % (what, value, error.reason)
            ) from None
    else:
        encoded = os.fsencode(value)
    if b"\0" in encoded:
        raise ValueError("%s %r contains a NUL byte" % (what, value))
    return encoded


def encode_password(password: PasswordArg) -> bytes:
    """A password as bytes: a str is taken as UTF-8. An empty one is refused
    here, before any call: it has no key byte to cut the stream with."""
    if isinstance(password, str):
        encoded = password.encode("utf-8")
    elif isinstance(password, (bytes, bytearray)):
        encoded = bytes(password)
    else:
        raise TypeError("a password is str or bytes, not %s" % type(password).__name__)
    if not encoded:
        raise ValueError("the password is empty")
    if b"\0" in encoded:
        raise ValueError("the password contains a NUL byte")
    return encoded


def writable_run(data: object, what: str) -> Tuple[object, int]:
    """A ctypes view of a writable byte run (bytearray, writable memoryview,
    array) and its length; the view keeps the run from being resized while
    it exists."""
    view = memoryview(data)  # type: ignore[arg-type]
    if view.readonly:
        raise TypeError("%s must be writable (a bytearray, not bytes)" % what)
    if not view.contiguous:
        raise ValueError("%s must be contiguous" % what)
    length = view.nbytes
    if length > INT32_MAX:
        raise ValueError("%s is longer than %d bytes" % (what, INT32_MAX))
    return (ctypes.c_uint8 * length).from_buffer(view.cast("B")), length


def readable_run(data: object) -> Tuple[object, int]:
    """A pointer argument over any bytes-like object and its length."""
    if isinstance(data, bytes):
        return data, len(data)
    view = memoryview(data)  # type: ignore[arg-type]
    length = view.nbytes
    if view.readonly or not view.contiguous:
        copy = bytes(view)
        return copy, length
    return (ctypes.c_uint8 * length).from_buffer(view.cast("B")), length
