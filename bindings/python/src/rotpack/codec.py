"""Codec: the packer, unpacker and bit rotator, and its binding."""

from __future__ import annotations

import os
import threading
import weakref
from contextlib import ExitStack, nullcontext
from typing import List, Optional

from . import _host
from ._arguments import PasswordArg, PathArg, encode_password, encode_path, writable_run
from ._faces import (
    ARCHIVE_SLOTS,
    CLSID_CODEC,
    CODEC_SLOTS,
    IID_ARCHIVE_CODEC,
    IID_MAIN,
    IID_ROTATOR,
    Face,
)
from ._library import create_instance
from .buffer import ByteBuffer
from .errors import Error, InitFailed, InvalidArchive, PackFailed, UnpackFailed
from .rotator import Rotator, _int32


_NO_LOCK = nullcontext()


def _close_codec(archive_slots, faces: List[Face], state: dict) -> None:
    # Unbind first: bound to its own rotator, the Codec holds a reference on
    # itself that no Release of ours would ever give back.
    if state["bound"]:
        # The rotator given back may be another object's, in use elsewhere.
        with state["peer_lock"] or _NO_LOCK:
            archive_slots["Init"](None, None)
        state["bound"] = False
        state["peer_lock"] = None
    for face in faces:
        face.release()


class Codec:
    """The library's Codec, through its archive face.

    As a context manager it binds on entry (``Init`` with a staging-buffer
    source and a rotator, its own unless another was given) and on exit
    unbinds (``Init(None, None)``) and gives back every reference it took,
    so the self-reference of a Codec bound to its own rotator never leaks.

    ``rotator`` may be another ``Codec``, a ``Rotator`` face, or a rotator
    written in Python (see ``HostRotator``: the slow path). ``buffer`` is the
    ByteBuffer the staging buffer is made from; a temporary one by default.
    """

    def __init__(self, buffer: Optional[ByteBuffer] = None, rotator: object = None) -> None:
        address = create_instance(CLSID_CODEC, IID_ARCHIVE_CODEC)
        if address is None:
            raise Error("the library made no Codec")
        self._lock = threading.RLock()
        self._archive = Face(address, ARCHIVE_SLOTS)
        self._faces: List[Face] = [self._archive]
        self._primary: Optional[Face] = None
        self._state = {"bound": False, "peer_lock": None}
        self._buffer_source = buffer
        self._rotator_source = rotator
        # What the binding rotates through: a library object (whose lock is
        # taken with ours) or a Python rotator's face (whose failures end a
        # call).
        self._bound_peer: Optional[object] = None
        self._bound_host: Optional[_host.HostFace] = None
        # Made after the faces, so it runs before theirs at exit too: the
        # unbinding must come before the last Release.
        self._finalizer = weakref.finalize(
            self, _close_codec, self._archive.slots, self._faces, self._state
        )

    def __enter__(self) -> "Codec":
        with self._lock:
            if not self._state["bound"]:
                self.bind(self._buffer_source, self._rotator_source)
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Unbinds and gives back every reference this object holds (once)."""
        with self._lock:
            self._finalizer()
            self._bound_peer = None
            self._bound_host = None

    @property
    def closed(self) -> bool:
        return not self._finalizer.alive

    @property
    def bound(self) -> bool:
        return self._state["bound"]

    def ref_count(self) -> int:
        """The Codec's reference count (AddRef, then Release)."""
        with self._lock:
            self._check_open()
            return self._archive.ref_count()

    def _check_open(self) -> None:
        if not self._finalizer.alive:
            raise ValueError("operation on a closed Codec")

    def _source_address(self) -> int:
        self._check_open()
        return self._archive.address

    def bind(self, buffer: Optional[ByteBuffer] = None, rotator: object = None) -> None:
        """``Init``: makes the staging buffer from ``buffer`` (a temporary
        ByteBuffer when None) and binds ``rotator`` (this Codec when None).
        The previous binding is dropped first."""
        is_library_face = isinstance(rotator, (Codec, Rotator))
        is_host = not is_library_face and rotator is not None
        if is_host and not (
            callable(getattr(rotator, "rotate_right", None))
            and callable(getattr(rotator, "rotate_left", None))
        ):
            raise TypeError(
                "a rotator is a Codec, a Rotator or an object with "
                "rotate_right and rotate_left, not %s" % type(rotator).__name__
            )
        if buffer is not None and not isinstance(buffer, ByteBuffer):
            raise TypeError("a buffer source is a ByteBuffer, not %s" % type(buffer).__name__)
        with self._lock:
            self._check_open()
            self._unbind_locked()
            host: Optional[_host.HostFace] = None
            peer: Optional[object] = None
            with ExitStack() as stack:
                if buffer is None:
                    buffer = stack.enter_context(ByteBuffer())
                stack.enter_context(buffer._lock)
                if rotator is None or rotator is self:
                    rotator_address = self._archive.address
                elif is_library_face:
                    stack.enter_context(rotator._lock)  # type: ignore[union-attr]
                    rotator_address = rotator._source_address()  # type: ignore[union-attr]
                    peer = rotator
                else:
                    host = _host.face_for(rotator)
                    # Init takes its own reference; ours goes back at once.
                    stack.callback(host.release)
                    rotator_address = host.address
                done = self._archive.call("Init", buffer._source_address(), rotator_address)
                # Whatever Init obtained is held until the next Init.
                self._state["bound"] = True
                if not done:
                    self._unbind_locked()
                    raise InitFailed("Init could not take a staging buffer and a rotator")
            self._bound_peer = peer
            self._bound_host = host
            self._state["peer_lock"] = getattr(peer, "_lock", None)

    def unbind(self) -> None:
        """``Init(None, None)``: gives back the staging buffer and rotator."""
        with self._lock:
            self._check_open()
            self._unbind_locked()

    def _unbind_locked(self) -> None:
        if self._state["bound"]:
            with self._state["peer_lock"] or _NO_LOCK:
                self._archive.call("Init", None, None)
            self._state["bound"] = False
        self._bound_peer = None
        self._bound_host = None
        self._state["peer_lock"] = None

    def rotator(self) -> Rotator:
        """This Codec's rotator face, holding a reference of its own."""
        with self._lock:
            self._check_open()
            address = self._archive.query(IID_ROTATOR)
        if address is None:
            raise Error("the Codec answered no rotator face")
        return Rotator(address, self)

    def rotate(self, data: object, bits: int) -> bool:
        """The Codec's own ``Rotate`` on a writable run, right for positive
        ``bits``, left for negative; False when there was nothing to do."""
        run, length = writable_run(data, "data")
        with self._lock:
            self._check_open()
            if self._primary is None:
                address = self._archive.query(IID_MAIN)
                if address is None:
                    raise Error("the Codec answered no primary face")
                self._primary = Face(address, CODEC_SLOTS)
                self._faces.append(self._primary)
            result = self._primary.call("Rotate", run if length else None, length, _int32(bits))
        del run
        return bool(result)

    def pack(self, source: PathArg, archive: PathArg, password: PasswordArg) -> None:
        """Writes the archive of the file or folder tree ``source`` to
        ``archive`` (replaced if it exists). Raises ``PackFailed``, leaving
        no archive behind, when the library answers 0."""
        source_bytes = encode_path(source, "source")
        archive_bytes = encode_path(archive, "archive")
        secret = encode_password(password)
        with self._calling() as host:
            done = self._archive.call("Pack", source_bytes, archive_bytes, secret)
            failure = host.take_failure() if host is not None else None
        if failure is not None:
            if done:
                # Written through a rotator that failed: its bytes are wrong.
                _remove_quietly(archive_bytes)
            raise PackFailed("the rotator failed while packing: %s" % failure) from failure
        if not done:
            raise PackFailed(_pack_reason(source_bytes, archive_bytes))

    def unpack(self, archive: PathArg, target: PathArg, password: PasswordArg) -> None:
        """Re-creates the archive's folders and files below ``target``
        (created, one level, if missing). Raises ``InvalidArchive`` for a
        wrong password or a damaged archive (the library has reported it
        once already), ``UnpackFailed`` when the archive could not be read.
        What was unpacked before a failure stays."""
        archive_bytes = encode_path(archive, "archive")
        target_bytes = encode_path(target, "target")
        secret = encode_password(password)
        with self._calling() as host:
            done = self._archive.call("Unpack", archive_bytes, target_bytes, secret)
            failure = host.take_failure() if host is not None else None
        if failure is not None:
            raise UnpackFailed("the rotator failed while unpacking: %s" % failure) from failure
        if done:
            return
        if not os.path.isfile(archive_bytes):
            raise UnpackFailed("no archive file at %s" % os.fsdecode(archive_bytes))
        if not os.access(archive_bytes, os.R_OK):
            raise UnpackFailed("the archive %s cannot be read" % os.fsdecode(archive_bytes))
        if not os.path.isdir(target_bytes):
            # Made before the archive is read: whatever the archive holds,
            # nothing could be unpacked.
            raise UnpackFailed("the target folder %s could not be made" % os.fsdecode(target_bytes))
        raise InvalidArchive(
            "%s: wrong password or damaged archive (or a file could not be created below %s)"
            % (os.fsdecode(archive_bytes), os.fsdecode(target_bytes))
        )

    def _calling(self) -> "_Call":
        return _Call(self)


class _Call:
    """Holds the locks of a Pack or Unpack: this Codec's and, when it
    rotates through another library object, that object's too, always in one
    order so two Codecs bound to each other cannot deadlock."""

    def __init__(self, codec: Codec) -> None:
        self._codec = codec
        self._stack = ExitStack()

    def __enter__(self) -> Optional[_host.HostFace]:
        try:
            return self._enter()
        except BaseException:
            self._stack.close()
            raise

    def _enter(self) -> Optional[_host.HostFace]:
        codec = self._codec
        codec._lock.acquire()
        self._stack.callback(codec._lock.release)
        codec._check_open()
        if not codec._state["bound"]:
            raise Error("the Codec is not bound: use it in a with block or call bind()")
        peer = codec._bound_peer
        if peer is not None:
            # Retake ours after the peer's when the peer sorts first.
            locks = sorted([codec._lock, peer._lock], key=id)  # type: ignore[attr-defined]
            for lock in locks:
                lock.acquire()
                self._stack.callback(lock.release)
        host = codec._bound_host
        if host is not None:
            host.take_failure()  # a stale failure is not this call's
        return host

    def __exit__(self, *exc_info: object) -> None:
        self._stack.close()


def _remove_quietly(path: bytes) -> None:
    try:
        os.remove(path)
    except OSError:
        pass


def _pack_reason(source: bytes, archive: bytes) -> str:
    shown_source = os.fsdecode(source)
    shown_archive = os.fsdecode(archive)
    if not os.path.exists(source):
        return "nothing to pack at %s" % shown_source
    folder = os.path.dirname(archive) or b"."
    if not os.path.isdir(folder):
        return "no folder %s to write the archive %s in" % (os.fsdecode(folder), shown_archive)
    return (
        "the library could not pack %s into %s (unwritable archive, a path too long, "
        "or more than 65535 folders)" % (shown_source, shown_archive)
    )


def pack(source: PathArg, archive: PathArg, password: PasswordArg) -> None:
    """Packs the file or folder tree ``source`` into ``archive`` under
    ``password``; raises ``PackFailed`` on failure."""
    with Codec() as codec:
        codec.pack(source, archive, password)


def unpack(archive: PathArg, target: PathArg, password: PasswordArg) -> None:
    """Unpacks ``archive`` below ``target``; raises ``InvalidArchive`` for a
    wrong password or damage, ``UnpackFailed`` otherwise."""
    with Codec() as codec:
        codec.unpack(archive, target, password)

