"""Codec: the packer, unpacker and bit rotator, its binding, and the
package's calls on the Codec's additional archive face."""

from __future__ import annotations

import contextlib
import ctypes
import os
import queue
import threading
import weakref
from contextlib import ExitStack, nullcontext
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple

from . import _extended as ex
from . import _host
from ._arguments import PasswordArg, PathArg, encode_password, encode_path, writable_run
from ._faces import CLSID_CODEC, CODEC_SLOTS, IID_ARCHIVE_CODEC, IID_MAIN, IID_ROTATOR, Face
from ._faces import ARCHIVE_SLOTS
from ._library import WINDOWS, create_instance
from .buffer import ByteBuffer
from .errors import (
    Cancelled,
    CodecBusy,
    Error,
    InitFailed,
    InvalidArchive,
    PackFailed,
    PackIncomplete,
    UnpackFailed,
    UnpackIncomplete,
)
from .results import Entry, LeftOut, PackResult, TestResult, UnpackResult
from .rotator import Rotator, _int32

_NO_LOCK = nullcontext()
Progress = Callable[[int], None]
Members = Optional[Sequence[PathArg]]


class Cancel:
    """A cancel flag for calls, set from any thread: ``cancel()`` stops the
    calls given it (``cancel=token``) at their next file or chunk, and they
    raise ``Cancelled``. Once set it stays set."""

    def __init__(self) -> None:
        self._flag = ctypes.c_int32(0)

    def cancel(self) -> None:
        self._flag.value = 1

    @property
    def cancelled(self) -> bool:
        return self._flag.value != 0


@contextlib.contextmanager
def _holding(*locks: object) -> Iterator[None]:
    """Takes each distinct lock once, always in one order (by id), so two
    threads that need the same locks can never wait on each other."""
    unique = {id(lock): lock for lock in locks if lock is not None}
    with ExitStack() as stack:
        for key in sorted(unique):
            stack.enter_context(unique[key])  # type: ignore[arg-type]
        yield


def _close_codec(archive_slots, faces: List[Face], state: dict) -> None:
    # Unbind first: bound to its own rotator, the Codec holds a reference on
    # itself that no Release of ours would ever give back.
    if state["bound"]:
        archive_slots["Init"](None, None)
        state["bound"] = False
        state["peer_lock"] = None
    for face in faces:
        face.release()


class Codec:
    """The library's Codec.

    As a context manager it binds on entry (``Init`` with a staging-buffer
    source and a rotator, its own unless another was given) and on exit
    unbinds (``Init(None, None)``) and gives back every reference it took,
    so the self-reference of a Codec bound to its own rotator never leaks.

    ``rotator`` may be another ``Codec``, a ``Rotator`` face, or a rotator
    written in Python (see ``HostRotator``: the slow path). ``buffer`` is the
    ByteBuffer the staging buffer is made from; a temporary one by default.

    One call at a time: another thread's call waits for the running one; a
    callback of a running call (a progress function, a host rotator) that
    calls back into its own Codec gets ``CodecBusy``.
    """

    def __init__(self, buffer: Optional[ByteBuffer] = None, rotator: object = None) -> None:
        address = create_instance(CLSID_CODEC, IID_ARCHIVE_CODEC)
        if address is None:
            raise Error("the library made no Codec")
        self._lock = threading.RLock()
        self._archive = Face(address, ARCHIVE_SLOTS)
        self._faces: List[Face] = [self._archive]
        self._primary: Optional[Face] = None
        self._extended: Optional[Face] = None
        self._state = {"bound": False, "peer_lock": None}
        self._buffer_source = buffer
        self._rotator_source = rotator
        self._bound_peer: Optional[object] = None
        self._bound_host: Optional[_host.HostFace] = None
        self._running_flag: Optional[ctypes.c_int32] = None
        self._iterating: "set[int]" = set()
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

    def _check_free(self) -> None:
        # A callback of this Codec's own running call: letting it in would
        # free what the call runs on (or wait for the call: forever). So is
        # the body of a loop over this Codec's entries().
        if self in ex.running_here() or threading.get_ident() in self._iterating:
            raise CodecBusy("the Codec is in a call", status="in_call")

    @contextlib.contextmanager
    def _binding_locks(self, *extra: object) -> Iterator[None]:
        # Ours, the bound peer's and any others a change of the binding
        # needs, all taken in one order; the peer is read again once they
        # are held, in case another thread bound anew meanwhile.
        while True:
            peer_lock = self._state["peer_lock"]
            with _holding(self._lock, peer_lock, *extra):
                if self._state["peer_lock"] is peer_lock:
                    yield
                    return

    def close(self) -> None:
        """Unbinds and gives back every reference this object holds (once)."""
        self._check_free()
        with self._binding_locks():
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
        self._check_free()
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
        self._check_free()
        with ExitStack() as stack:
            if buffer is None:
                buffer = stack.enter_context(ByteBuffer())
            new_peer = rotator if is_library_face and rotator is not self else None
            stack.enter_context(
                self._binding_locks(buffer._lock, getattr(new_peer, "_lock", None))
            )
            self._check_open()
            self._unbind_locked()
            host: Optional[_host.HostFace] = None
            if rotator is None or rotator is self:
                rotator_address = self._archive.address
            elif is_library_face:
                rotator_address = rotator._source_address()  # type: ignore[union-attr]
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
            self._bound_peer = new_peer
            self._bound_host = host
            self._state["peer_lock"] = getattr(new_peer, "_lock", None)

    def unbind(self) -> None:
        """``Init(None, None)``: gives back the staging buffer and rotator."""
        self._check_free()
        with self._binding_locks():
            self._check_open()
            self._unbind_locked()

    def _unbind_locked(self) -> None:
        if self._state["bound"]:
            self._archive.call("Init", None, None)
            self._state["bound"] = False
        self._bound_peer = None
        self._bound_host = None
        self._state["peer_lock"] = None

    def rotator(self) -> Rotator:
        """This Codec's rotator face, holding a reference of its own."""
        self._check_free()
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
        self._check_free()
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

    def cancel(self) -> None:
        """Stops the call this Codec runs now, if any, from any thread: it
        raises ``Cancelled``. Takes no lock."""
        flag = self._running_flag
        if flag is not None:
            flag.value = 1

    # The calls on the additional face.

    def pack(
        self,
        source: PathArg,
        archive: PathArg,
        password: PasswordArg,
        *,
        strict: bool = True,
        jobs: int = 1,
        portable_names: bool = False,
        keep_going: bool = False,
        progress: Optional[Progress] = None,
        cancel: Optional[Cancel] = None,
    ) -> PackResult:
        """Writes the archive of the file or folder tree ``source`` to
        ``archive`` (replaced if it exists) and returns what went in and what
        was left out, and why.

        ``strict`` (the default): anything left out raises
        ``PackIncomplete`` (its ``result`` says what; the archive stays and
        holds the rest); ``strict=False`` returns the result instead. Any
        other failure raises ``PackFailed`` and leaves no archive behind.
        ``keep_going``: a file whose reading fails part way is named and
        packing goes on (else the pack fails). ``jobs``: threads the library
        may use. ``portable_names``: names stored so that they read back alike
        on every system (the command-line tool's way). ``progress(bytes)``:
        file data done so far. ``cancel``: a ``Cancel`` to stop it from
        another thread."""
        source_bytes = encode_path(source, "source")
        archive_bytes = encode_path(archive, "archive")
        flags = _flags(portable_names, keep_going)
        events = _Gathered(portable_names)
        done = self._call(
            "PackEx", PackFailed, events, flags, archive_bytes, source_bytes, password,
            jobs, (), progress, cancel,
        )
        result = PackResult(os.fsdecode(archive_bytes), events.files, events.folders,
                            events.left_out, events.bytes())
        status = events.status()
        if done or status == "left_out":
            if result.left_out and strict:
                raise PackIncomplete(
                    "%s was written without %s" % (result.archive, _listed(result.left_out)),
                    status="left_out", result=result,
                )
            return result
        if events.failure_of_rotator is not None:
            # Written through a rotator that failed: its bytes are wrong.
            _remove_quietly(archive_bytes)
        raise self._failure(PackFailed, events, _pack_text(events, source_bytes, archive_bytes))

    def unpack(
        self,
        archive: PathArg,
        target: PathArg,
        password: PasswordArg,
        *,
        overwrite: bool = False,
        members: Members = None,
        strict: bool = True,
        jobs: int = 1,
        portable_names: bool = False,
        keep_going: bool = False,
        progress: Optional[Progress] = None,
        cancel: Optional[Cancel] = None,
    ) -> UnpackResult:
        """Re-creates the archive's folders and files below ``target``
        (made, one level, if missing) and returns what was made.

        A target that already holds anything is refused unless
        ``overwrite=True`` (then files of the same names are replaced).
        ``members``: paths in the archive (a file, or a folder with all below
        it) to unpack alone. Nothing is ever shown to the user. A wrong
        password or a damaged archive raises ``InvalidArchive`` (with
        ``reason`` and ``offset``); a file that cannot be created stops it
        with ``UnpackFailed`` naming the file, or with ``keep_going`` is
        named and the rest is unpacked; then ``strict`` (the default) raises
        ``UnpackIncomplete`` and ``strict=False`` returns the result. A
        target this call made is removed again when the call fails before
        any file was made; what was unpacked before a failure stays."""
        archive_bytes = encode_path(archive, "archive")
        target_bytes = encode_path(target, "target")
        member_bytes = _encode_members(members, portable_names)
        existed = os.path.lexists(target_bytes)
        flags = _flags(portable_names, keep_going) | (ex.FLAG_REPLACE if overwrite else 0)
        events = _Gathered(portable_names)
        try:
            done = self._call(
                "UnpackEx", UnpackFailed, events, flags, archive_bytes, target_bytes, password,
                jobs, member_bytes, progress, cancel,
            )
        except BaseException:
            if not existed and not _made_files(events):
                _remove_made_folders(target_bytes)
            raise
        result = UnpackResult(os.fsdecode(target_bytes), events.files, events.folders,
                              events.left_out, events.bytes())
        status = events.status()
        if done or status == "left_out":
            if result.left_out and strict:
                if not existed and not _made_files(events):
                    _remove_made_folders(target_bytes)
                raise UnpackIncomplete(
                    "%s was unpacked without %s" % (result.target, _listed(result.left_out)),
                    status="left_out", result=result,
                )
            return result
        if not existed and not _made_files(events):
            _remove_made_folders(target_bytes)
        text = _unpack_text(events, archive_bytes, target_bytes, existed)
        error_type = InvalidArchive if status == "invalid_archive" else UnpackFailed
        raise self._failure(error_type, events, text, result)

    def list(
        self,
        archive: PathArg,
        password: PasswordArg,
        *,
        members: Members = None,
        portable_names: bool = False,
        progress: Optional[Progress] = None,
        cancel: Optional[Cancel] = None,
    ) -> List[Entry]:
        """The archive's entries (those ``members`` names, when given), in
        archive order; writes nothing. Raises ``InvalidArchive`` for a wrong
        password or damage, ``UnpackFailed`` when it cannot be read."""
        return list(self.entries(archive, password, members=members,
                                 portable_names=portable_names, progress=progress,
                                 cancel=cancel))

    def entries(
        self,
        archive: PathArg,
        password: PasswordArg,
        *,
        members: Members = None,
        portable_names: bool = False,
        progress: Optional[Progress] = None,
        cancel: Optional[Cancel] = None,
    ) -> Iterator[Entry]:
        """Iterates over the archive's entries as the library reads them.
        Leaving the loop early stops the reading. A failure is raised where
        the iteration gets to it."""
        archive_bytes = encode_path(archive, "archive")
        member_bytes = _encode_members(members, portable_names)
        self._check_free()
        found: "queue.Queue[Any]" = queue.Queue(maxsize=4096)
        stop = Cancel()
        end = object()
        events = _Gathered(portable_names)

        def on_entry(kind: int, path: bytes, size: int) -> None:
            if cancel is not None and cancel.cancelled:
                stop.cancel()
                return
            entry = Entry(events.shown(path), bool(kind & ex.ENTRY_FOLDER), size,
                          not kind & ex.ENTRY_UNPLACED)
            while not stop.cancelled:
                with contextlib.suppress(queue.Full):
                    found.put(entry, timeout=0.05)
                    return

        events.entry = on_entry
        outcome: List[BaseException] = []

        def reader() -> None:
            try:
                self._call(
                    "List", UnpackFailed, events, _flags(portable_names, False), archive_bytes,
                    None, password, 1, member_bytes, progress, stop, own_thread=False,
                )
                failure = self._read_failure(events, archive_bytes)
                if failure is not None:
                    outcome.append(failure)
            except BaseException as error:  # noqa: B902 - raised where the iteration is
                outcome.append(error)
            finally:
                while not stop.cancelled:
                    with contextlib.suppress(queue.Full):
                        found.put(end, timeout=0.05)
                        break

        # The body of the loop runs while the reader holds this Codec: a
        # call of the body's on the same Codec is refused, not waited for.
        consumer = threading.get_ident()
        worker = threading.Thread(target=reader, name="rotpack entries", daemon=True)
        worker.start()
        self._iterating.add(consumer)
        try:
            while True:
                try:
                    item = found.get(timeout=0.05)
                except queue.Empty:
                    if worker.is_alive():
                        continue
                    break
                if item is end:
                    break
                yield item
        finally:
            self._iterating.discard(consumer)
            stop.cancel()
            worker.join()
        if outcome:
            raise outcome[0]

    def test(
        self,
        archive: PathArg,
        password: PasswordArg,
        *,
        portable_names: bool = False,
        progress: Optional[Progress] = None,
        cancel: Optional[Cancel] = None,
    ) -> TestResult:
        """Reads the whole archive and returns its counts when it holds;
        raises ``InvalidArchive`` (with ``reason`` and ``offset``) when not."""
        archive_bytes = encode_path(archive, "archive")
        events = _Gathered(portable_names)
        self._call("Test", UnpackFailed, events, _flags(portable_names, False), archive_bytes,
                   None, password, 1, (), progress, cancel)
        failure = self._read_failure(events, archive_bytes)
        if failure is not None:
            raise failure
        outcome = events.outcome
        assert outcome is not None
        return TestResult(outcome.files, outcome.folders, outcome.bytes)

    def read(
        self,
        archive: PathArg,
        member: PathArg,
        password: PasswordArg,
        *,
        portable_names: bool = False,
        progress: Optional[Progress] = None,
        cancel: Optional[Cancel] = None,
    ) -> bytes:
        """The bytes of one member of the archive (a folder gives the data of
        its files, one after the other); writes nothing. Raises
        ``UnpackFailed`` with status ``"left_out"`` when the archive has no
        such member."""
        archive_bytes = encode_path(archive, "archive")
        member_bytes = _encode_members([member], portable_names)
        chunks: List[bytes] = []

        def on_data(address: int, count: int) -> int:
            chunks.append(ctypes.string_at(address, count))
            return 1

        events = _Gathered(portable_names)
        events.data = on_data
        self._call("Copy", UnpackFailed, events, _flags(portable_names, False), archive_bytes,
                   None, password, 1, member_bytes, progress, cancel)
        if events.status() == "left_out":
            raise UnpackFailed("%s: %s is not in the archive"
                               % (os.fsdecode(archive_bytes), os.fsdecode(member)),
                               status="left_out", path=os.fsdecode(member))
        failure = self._read_failure(events, archive_bytes)
        if failure is not None:
            raise failure
        return b"".join(chunks)

    def _extended_face(self) -> Face:
        if self._extended is None:
            address = self._archive.query(ex.IID_ARCHIVE_CODEC_EX)
            if address is None:
                raise Error("the library has no additional archive face (an older library?)")
            self._extended = Face(address, ex.EX_SLOTS)
            self._faces.append(self._extended)
        return self._extended

    def _call(
        self,
        slot: str,
        error_type: type,
        events: "_Gathered",
        flags: int,
        archive: bytes,
        path: Optional[bytes],
        password: PasswordArg,
        jobs: int,
        members: Sequence[bytes],
        progress: Optional[Progress],
        cancel: Optional[object],
        own_thread: bool = True,
    ) -> bool:
        """One call on the additional face, with this Codec's locks held;
        whether it answered 1. A callback's exception, a host rotator's
        failure or a KeyboardInterrupt is raised once it returned."""
        secret = encode_password(password)
        if not isinstance(jobs, int) or jobs < 1:
            raise ValueError("jobs is a whole number from 1 up, not %r" % (jobs,))
        self._check_free()
        flag = cancel._flag if isinstance(cancel, Cancel) else ctypes.c_int32(0)
        events.cancel_flag = flag
        member_array, member_count = ex.members_array(members)
        with self._calling() as host:
            face = self._extended_face()
            observer, keep = events.observer(self, progress)
            request = ex.Request()
            request.size = ctypes.sizeof(ex.Request)
            request.flags = flags | ex.FLAG_QUIET
            request.archivePath = archive
            request.path = path
            request.password = secret
            request.jobs = jobs
            request.memberCount = member_count
            request.members = member_array
            request.observer = ctypes.pointer(observer)
            request.cancel = ctypes.pointer(flag)
            self._running_flag = flag
            try:
                done = ex.run(self, face.slots[slot], request, flag, own_thread)
            finally:
                self._running_flag = None
            del keep
            rotator_failure = host.take_failure() if host is not None else None
        if rotator_failure is not None:
            events.failure_of_rotator = rotator_failure
            if slot == "PackEx" and done:
                _remove_quietly(archive)
            what = {"PackEx": "packing", "UnpackEx": "unpacking"}.get(slot, "reading")
            raise error_type("the rotator failed while %s: %s" % (what, rotator_failure),
                             status="failed") from rotator_failure
        if events.failure is not None:
            raise events.failure
        if events.status() == "cancelled":
            raise Cancelled("cancelled", status="cancelled")
        if events.status() == "in_call":
            raise CodecBusy("the Codec is in a call", status="in_call")
        return bool(done)

    def _failure(self, error_type: type, events: "_Gathered", text: str,
                 result: Any = None) -> Error:
        outcome = events.outcome
        reason = offset = path = None
        if outcome is not None and events.status() == "invalid_archive":
            reason = ex.named(ex.INVALID, outcome.invalidReason)[0]
            offset = outcome.offset
        if events.outcome_path:
            path = events.shown(events.outcome_path)
        return error_type(text, status=events.status(), reason=reason, offset=offset,
                          path=path, result=result)

    def _read_failure(self, events: "_Gathered", archive: bytes) -> Optional[Error]:
        """What a reading of the archive that did not end whole raises:
        ``InvalidArchive`` for a wrong password or damage, else
        ``UnpackFailed``; None when it ended whole."""
        if events.status() == "done":
            return None
        error_type = InvalidArchive if events.status() == "invalid_archive" else UnpackFailed
        return self._failure(error_type, events, _read_text(events, archive))

    def _calling(self) -> "_Call":
        return _Call(self)


_RUN_FILE = chr(ex.RUN_FILE)
_RUN_FOLDER = chr(ex.RUN_FOLDER)


class _Gathered(ex.Events):
    """Everything a call heard, for its result."""

    def __init__(self, portable_names: bool) -> None:
        super().__init__(ctypes.c_int32(0))
        self.portable_names = portable_names
        # The runs of folders and files as the library gave them; split and
        # decoded once, after the call, so that each callback does as
        # little as it can.
        self.runs: List[bytes] = []
        self._decoded: Optional[List[str]] = None
        self.left_out: List[LeftOut] = []
        self.entry: Optional[Callable[[int, bytes, int], None]] = None
        self.data: Optional[Callable[[int, int], int]] = None
        self.failure_of_rotator: Optional[BaseException] = None

    def shown(self, path: bytes) -> str:
        if self.portable_names:
            text = path.decode("utf-8", "surrogateescape")
        elif WINDOWS:
            text = path.decode("mbcs", "replace")
        else:
            text = os.fsdecode(path)
        return text.replace("\\", os.sep)

    def _records(self) -> List[str]:
        # One decoding of every run at once, then one split: far cheaper
        # than a decoding per path.
        if self._decoded is None:
            self._decoded = self.shown(b"".join(self.runs)).split("\0")[:-1]
        return self._decoded

    @property
    def files(self) -> List[str]:
        return [record[1:] for record in self._records() if record[0] == _RUN_FILE]

    @property
    def folders(self) -> List[str]:
        return [record[1:] for record in self._records() if record[0] == _RUN_FOLDER]

    def status(self) -> str:
        if self.outcome is None:
            return "failed"
        return ex.named(ex.STATUS, self.outcome.status)[0]

    def bytes(self) -> int:
        return self.outcome.bytes if self.outcome is not None else 0

    def observer(self, codec: Codec, progress: Optional[Progress]):
        # Every folder and file done, in runs: one callback of the C
        # signature itself for up to 256 of them, split in C.
        runs_append, fail = self.runs.append, self.fail
        string_at = ctypes.string_at

        def on_run(_context: object, names: int, length: int, sizes: int, count: int) -> None:
            try:
                runs_append(string_at(names, length))
            except BaseException as error:  # noqa: B902 - nothing may unwind into the library
                fail(error)

        def on_left_out(path: bytes, is_folder: int, code: int) -> None:
            if code == 10:  # the archive itself, met inside its own source
                return
            name, text = ex.named(ex.REASONS, code)
            self.left_out.append(LeftOut(self.shown(path), name, code, text, bool(is_folder)))

        def on_progress(done: int) -> None:
            # A progress function runs as a callback of this Codec's call.
            running = ex.running_here()
            running.append(codec)
            try:
                progress(done)  # type: ignore[misc]
            finally:
                running.remove(codec)

        return ex.make_observer(
            self,
            run_direct=on_run,
            left_out=on_left_out,
            progress=on_progress if progress is not None else None,
            entry=self.entry,
            data=self.data,
        )


class _Call:
    """Holds the locks of a call: this Codec's and, when it rotates through
    another library object, that object's too, both taken in one order (by
    id) so two Codecs bound to each other cannot deadlock."""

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
        while True:
            peer = codec._bound_peer
            held = ExitStack()
            held.enter_context(_holding(codec._lock, getattr(peer, "_lock", None)))
            if codec._bound_peer is peer:
                self._stack.enter_context(held)
                break
            held.close()  # bound anew meanwhile: take the new pair
        codec._check_open()
        if not codec._state["bound"]:
            raise Error("the Codec is not bound: use it in a with block or call bind()")
        host = codec._bound_host
        if host is not None:
            host.take_failure()  # a stale failure is not this call's
        return host

    def __exit__(self, *exc_info: object) -> None:
        self._stack.close()


def _made_files(events: _Gathered) -> bool:
    # Any file done at all; a file cut short stays too.
    return (events.outcome is not None and events.outcome.files > 0) or any(
        item.reason == "incomplete" for item in events.left_out)


def _flags(portable_names: bool, keep_going: bool) -> int:
    return (ex.FLAG_PORTABLE_NAMES if portable_names else 0) | (
        ex.FLAG_KEEP_GOING if keep_going else 0
    )


def _encode_members(members: Members, portable_names: bool) -> List[bytes]:
    if members is None:
        return []
    if isinstance(members, (str, bytes, os.PathLike)):
        raise TypeError("members is a list of paths, not one path")
    encoded = []
    for member in members:
        value = os.fspath(member)
        if isinstance(value, str):
            value = value.replace("/", "\\")
            if os.sep != "/":
                value = value.replace(os.sep, "\\")
            raw = value.encode("utf-8") if portable_names else encode_path(value, "member")
        else:
            raw = value.replace(b"/", b"\\")
        if b"\0" in raw:
            raise ValueError("member %r contains a NUL byte" % (member,))
        encoded.append(raw)
    return encoded


def _listed(left_out: List[LeftOut]) -> str:
    shown = "; ".join(str(item) for item in left_out[:5])
    more = len(left_out) - 5
    return shown + ("; and %d more" % more if more > 0 else "")


def _remove_quietly(path: bytes) -> None:
    try:
        os.remove(path)
    except OSError:
        pass


def _remove_made_folders(target: bytes) -> None:
    """Removes the target this call made, and the empty folders below it:
    only folders, only empty ones (os.rmdir), never a file."""
    if os.path.islink(target) or not os.path.isdir(target):
        return
    for folder, _, _ in sorted(os.walk(target, followlinks=False), key=lambda w: -len(w[0])):
        with contextlib.suppress(OSError):
            os.rmdir(folder)


def _status_text(events: _Gathered) -> str:
    outcome = events.outcome
    if outcome is None:
        return "the library failed"
    return ex.named(ex.STATUS, outcome.status)[1]


def _pack_text(events: _Gathered, source: bytes, archive: bytes) -> str:
    status = events.status()
    shown_source, shown_archive = os.fsdecode(source), os.fsdecode(archive)
    if status == "no_source":
        return "nothing to pack at %s" % shown_source
    if status == "cannot_create_archive":
        folder = os.path.dirname(archive) or b"."
        if not os.path.isdir(folder):
            return "no folder %s to write the archive %s in" % (os.fsdecode(folder), shown_archive)
    text = "%s: %s" % (shown_archive, _status_text(events))
    if events.outcome_path:
        text += ": " + events.shown(events.outcome_path)
    return text


def _read_text(events: _Gathered, archive: bytes) -> str:
    shown = os.fsdecode(archive)
    outcome = events.outcome
    if events.status() == "invalid_archive" and outcome is not None:
        return "%s: wrong password or damaged archive (%s, at byte %d of its contents)" % (
            shown, ex.named(ex.INVALID, outcome.invalidReason)[1], outcome.offset)
    return "%s: %s" % (shown, _status_text(events))


def _unpack_text(events: _Gathered, archive: bytes, target: bytes, existed: bool) -> str:
    status = events.status()
    shown_target = os.fsdecode(target)
    if status in ("no_archive", "invalid_archive", "cannot_open_archive"):
        text = _read_text(events, archive)
        if status == "no_archive":
            text = "no archive file at %s" % os.fsdecode(archive)
    elif status in ("target_not_empty", "target_not_folder"):
        text = "%s: %s" % (shown_target, _status_text(events))
    elif not os.path.isdir(target):
        text = "the target folder %s could not be made" % shown_target
    else:
        text = "%s: %s" % (os.fsdecode(archive), _status_text(events))
        if events.outcome_path:
            text += ": %s (%s)" % (events.shown(events.outcome_path),
                                   "; ".join(item.text for item in events.left_out[-1:]))
    if not existed and not _made_files(events) and status not in ("target_not_folder",):
        text += "; nothing was unpacked"
    return text


def pack(source: PathArg, archive: PathArg, password: PasswordArg, **options: Any) -> PackResult:
    """Packs the file or folder tree ``source`` into ``archive`` under
    ``password``: ``Codec.pack``, with a Codec of its own."""
    with Codec() as codec:
        return codec.pack(source, archive, password, **options)


def unpack(archive: PathArg, target: PathArg, password: PasswordArg,
           **options: Any) -> UnpackResult:
    """Unpacks ``archive`` below ``target``: ``Codec.unpack``."""
    with Codec() as codec:
        return codec.unpack(archive, target, password, **options)


def list_archive(archive: PathArg, password: PasswordArg, **options: Any) -> List[Entry]:
    """The entries of ``archive``: ``Codec.list``."""
    with Codec() as codec:
        return codec.list(archive, password, **options)


def entries(archive: PathArg, password: PasswordArg, **options: Any) -> Iterator[Entry]:
    """Iterates over the entries of ``archive``: ``Codec.entries``."""
    with Codec() as codec:
        yield from codec.entries(archive, password, **options)


def test(archive: PathArg, password: PasswordArg, **options: Any) -> TestResult:
    """Reads ``archive`` to its end: ``Codec.test``."""
    with Codec() as codec:
        return codec.test(archive, password, **options)


def read(archive: PathArg, member: PathArg, password: PasswordArg, **options: Any) -> bytes:
    """One member's bytes: ``Codec.read``."""
    with Codec() as codec:
        return codec.read(archive, member, password, **options)
