"""The Codec's additional archive face (interface id 256): its request,
observer and outcome structures, the codes it reports, and one call of it.

A call runs the library on a thread of its own when it is made from the
main thread, which waits for it: a Ctrl-C (KeyboardInterrupt) then reaches
the main thread at once, sets the call's cancel flag, and the library stops
at its next file or chunk; the interrupt is raised again once the call has
returned and everything it held is closed.
"""

from __future__ import annotations

import ctypes
import queue
import threading
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from ._faces import BASE_SLOTS, Signature
from ._library import FUNCTYPE

c_void_p = ctypes.c_void_p
c_char_p = ctypes.c_char_p
c_uint8 = ctypes.c_uint8
c_uint32 = ctypes.c_uint32
c_uint64 = ctypes.c_uint64
c_int32 = ctypes.c_int32

IID_ARCHIVE_CODEC_EX = 256

FLAG_PORTABLE_NAMES = 0x1
FLAG_KEEP_GOING = 0x2
FLAG_QUIET = 0x4
FLAG_REPLACE = 0x8
FLAG_NO_SYNC = 0x10

ENTRY_FOLDER = 0x1
ENTRY_UNPLACED = 0x10


class Outcome(ctypes.Structure):
    _fields_ = [
        ("size", c_uint32),
        ("status", c_uint32),
        ("folders", c_uint64),
        ("files", c_uint64),
        ("bytes", c_uint64),
        ("leftOut", c_uint64),
        ("invalidReason", c_uint32),
        ("reserved", c_uint32),
        ("offset", c_uint64),
        ("path", c_char_p),
    ]


FOLDER_T = FUNCTYPE(None, c_void_p, c_char_p)
FILE_T = FUNCTYPE(None, c_void_p, c_char_p, c_uint64)
LEFT_OUT_T = FUNCTYPE(None, c_void_p, c_char_p, c_uint8, c_uint32)
BYTES_T = FUNCTYPE(None, c_void_p, c_uint64)
ENTRY_T = FUNCTYPE(None, c_void_p, c_uint32, c_char_p, c_uint64)
# The data arrives as a plain address: c_char_p would stop at a zero byte.
DATA_T = FUNCTYPE(c_uint8, c_void_p, c_void_p, c_uint32)
DONE_T = FUNCTYPE(None, c_void_p, ctypes.POINTER(Outcome))
RUN_T = FUNCTYPE(None, c_void_p, c_void_p, c_uint32, c_void_p, c_uint32)
RUN_FOLDER = 1
RUN_FILE = 2


class Observer(ctypes.Structure):
    _fields_ = [
        ("size", c_uint32),
        ("context", c_void_p),
        ("FolderDone", FOLDER_T),
        ("FileDone", FILE_T),
        ("LeftOut", LEFT_OUT_T),
        ("BytesDone", BYTES_T),
        ("Entry", ENTRY_T),
        ("Data", DATA_T),
        ("Done", DONE_T),
        ("RunDone", RUN_T),
    ]


class Request(ctypes.Structure):
    _fields_ = [
        ("size", c_uint32),
        ("flags", c_uint32),
        ("archivePath", c_char_p),
        ("path", c_char_p),
        ("password", c_char_p),
        ("jobs", c_uint32),
        ("memberCount", c_uint32),
        ("members", ctypes.POINTER(c_char_p)),
        ("observer", ctypes.POINTER(Observer)),
        ("cancel", ctypes.POINTER(c_int32)),
    ]


REQUEST_POINTER = ctypes.POINTER(Request)
EX_SLOTS: Sequence[Signature] = BASE_SLOTS + (
    ("PackEx", c_uint8, (REQUEST_POINTER,)),
    ("UnpackEx", c_uint8, (REQUEST_POINTER,)),
    ("List", c_uint8, (REQUEST_POINTER,)),
    ("Test", c_uint8, (REQUEST_POINTER,)),
    ("Copy", c_uint8, (REQUEST_POINTER,)),
)

# Status codes: name, and the words an exception says.
STATUS: Dict[int, Tuple[str, str]] = {
    0: ("done", "done"),
    1: ("left_out", "something was left out"),
    2: ("bad_request", "the request was refused"),
    3: ("in_call", "the Codec is in a call"),
    4: ("no_memory", "out of memory"),
    5: ("cancelled", "cancelled"),
    6: ("no_source", "nothing to pack there"),
    7: ("source_is_archive", "the file to pack is the archive itself"),
    8: ("too_many_folders", "more than 65535 folders, more than one archive can hold"),
    9: ("cannot_create_archive", "the archive cannot be created"),
    10: ("write_failed", "writing the archive failed (is the disk full?)"),
    11: ("read_failed", "reading a file failed part way"),
    12: ("cannot_replace", "the archive could not be put in place"),
    13: ("no_archive", "no archive file there"),
    14: ("cannot_open_archive", "the archive cannot be opened"),
    15: ("invalid_archive", "wrong password or damaged archive"),
    16: ("stopped", "a file could not be created, and unpacking stopped there"),
    17: ("target_not_empty", "the folder already holds files, and files of the same names "
         "would be replaced; pass overwrite=True to unpack into it anyway"),
    18: ("target_not_folder", "the target exists and is not a folder"),
    19: ("sink_failed", "the reader stopped taking data"),
    20: ("failed", "the library failed"),
    21: ("not_synced", "everything is in place, but it could not be synced to the disk"),
}

# Reason codes of what was left out: name, and the words a person reads.
REASONS: Dict[int, Tuple[str, str]] = {
    1: ("cannot_open", "it cannot be read"),
    2: ("held", "held open by another program"),
    3: ("path_too_long", "its path is longer than the 259 bytes the library can take"),
    4: ("too_large", "it is 4 GiB or larger; an archive holds files below 4 GiB"),
    5: ("refused_name", "the name cannot go into an archive (unpacking would refuse it)"),
    6: ("not_regular", "not a regular file"),
    7: ("link_loop", "a link back into a folder above it"),
    8: ("too_many_folders", "more than 65535 folders"),
    9: ("cannot_list", "the folder cannot be listed"),
    10: ("is_archive", "it is the archive being written"),
    11: ("changed", "the file changed as it was read"),
    12: ("read_failed", "reading it failed part way; its entry holds zero bytes"),
    13: ("not_utf8", "the name is not UTF-8"),
    32: ("no_place", "its folder could not be made"),
    33: ("folder_stands", "a folder of that name is in the way"),
    34: ("link_stands", "a link of that name is in the way; never written through"),
    35: ("other_stands", "something that is not a regular file is in the way"),
    36: ("file_stands", "a file of that name is in the way"),
    37: ("cannot_create", "it cannot be created here"),
    38: ("write_failed", "writing it failed (is the disk full?)"),
    39: ("name_not_here", "this system cannot hold that name"),
    40: ("no_memory", "out of memory"),
    41: ("incomplete", "cut short: only part of it was written"),
    42: ("not_in_archive", "not found in the archive"),
}

INVALID: Dict[int, Tuple[str, str]] = {
    1: ("bad_header", "the header does not match (a wrong password, or not an archive)"),
    2: ("table_too_long", "the folder table is longer than any archive's"),
    3: ("folder_entry_too_long", "a folder name is longer than 259 bytes"),
    4: ("too_many_folders", "the folder table holds more than 65535 folders"),
    5: ("folder_entry_past_table", "a folder entry runs past the end of the folder table"),
    6: ("file_name_too_long", "a file name is longer than 259 bytes"),
    7: ("bad_file_name", "a file name is not a single path component"),
    8: ("ends_inside_block", "the archive ends inside a block"),
    9: ("ends_inside_entry", "the archive ends inside an entry"),
    10: ("ends_inside_data", "the archive ends inside a file's data"),
    11: ("no_memory", "out of memory"),
    12: ("read_failed", "reading the archive failed"),
}


def named(table: Dict[int, Tuple[str, str]], code: int) -> Tuple[str, str]:
    """The name and text of a code; one this package does not know (a newer
    library's) is named by its number, never taken for another."""
    return table.get(code, ("code_%d" % code, "reason %d" % code))


class Events:
    """What one call heard, gathered on whatever thread the library calls
    from. Subclasses add to it; every callback keeps exceptions in, since
    nothing may unwind into the library: the first one stops the call and is
    raised once it has returned."""

    def __init__(self, cancel_flag: c_int32) -> None:
        self.cancel_flag = cancel_flag
        self.failure: Optional[BaseException] = None
        self.outcome: Optional[Outcome] = None
        self.outcome_path: Optional[bytes] = None

    def fail(self, error: BaseException) -> None:
        if self.failure is None:
            self.failure = error
        self.cancel_flag.value = 1

    def done(self, outcome: Outcome) -> None:
        self.outcome = Outcome.from_buffer_copy(outcome)
        self.outcome_path = outcome.path


def guarded(events: Events, function: Callable[..., object], default: object = None):
    def call(_context, *args):
        try:
            return function(*args)
        except BaseException as error:  # noqa: B902 - nothing may unwind into the library
            events.fail(error)
            return default

    return call


def make_observer(
    events: Events,
    run_direct: Optional[Callable[[object, int, int, int, int], None]] = None,
    left_out: Optional[Callable[[bytes, int, int], None]] = None,
    progress: Optional[Callable[[int], None]] = None,
    entry: Optional[Callable[[int, bytes, int], None]] = None,
    data: Optional[Callable[[int, int], int]] = None,
) -> Tuple[Observer, List[object]]:
    """The observer structure and the callback objects that must outlive
    the call (ctypes frees a callback once nothing holds it). The *_direct
    callbacks take the C arguments as they are, context first, and keep
    their exceptions in themselves."""
    keep: List[object] = []

    def direct(prototype, function):
        if function is None:
            return prototype()
        callback = prototype(function)
        keep.append(callback)
        return callback

    def slot(prototype, function, default=None):
        if function is None:
            return prototype()
        callback = prototype(guarded(events, function, default))
        keep.append(callback)
        return callback

    observer = Observer()
    observer.size = ctypes.sizeof(Observer)
    # Folders and files come in runs, one callback for up to 256 of them.
    observer.RunDone = direct(RUN_T, run_direct)
    observer.LeftOut = slot(LEFT_OUT_T, left_out)
    observer.BytesDone = slot(BYTES_T, progress)
    observer.Entry = slot(ENTRY_T, entry)
    observer.Data = slot(DATA_T, data, 0)
    observer.Done = slot(DONE_T, lambda outcome: events.done(outcome.contents))
    return observer, keep


def members_array(members: Sequence[bytes]):
    if not members:
        return None, 0
    array = (c_char_p * len(members))(*members)
    return array, len(members)


_calls = threading.local()


def running_here() -> List[object]:
    """The Codecs whose calls are running on this thread (a callback of
    theirs is what runs now)."""
    running = getattr(_calls, "codecs", None)
    if running is None:
        running = _calls.codecs = []
    return running


def run(
    codec: object,
    slot: Callable[..., int],
    request: Request,
    cancel_flag: c_int32,
    own_thread: bool = True,
) -> int:
    """Calls slot(request) for codec. From the main thread (own_thread) the
    call runs on a thread of its own, so that a KeyboardInterrupt is seen at
    once: it cancels the call, waits for it to return, and is raised
    again."""

    def call() -> int:
        running = running_here()
        running.append(codec)
        try:
            return slot(ctypes.byref(request))
        finally:
            running.remove(codec)

    if not own_thread or threading.current_thread() is not threading.main_thread():
        return call()
    finished, box = _on_worker(call)
    interrupt: Optional[BaseException] = None
    while True:
        try:
            # In steps: a signal the system gave another thread is then
            # still handled here soon.
            if finished.wait(0.1):
                break
        except KeyboardInterrupt as caught:
            # Stop the library cleanly; a second Ctrl-C only waits on.
            cancel_flag.value = 1
            if interrupt is None:
                interrupt = caught
    if interrupt is not None:
        raise interrupt
    if "error" in box:
        raise box["error"]
    return box["answer"]


# The one thread that runs the main thread's calls, kept for the process:
# a fresh thread for every call would cost more than the call's own
# callbacks (its allocations start cold each time).
_jobs: "queue.SimpleQueue[Callable[[], None]]" = queue.SimpleQueue()
_worker_lock = threading.Lock()
_worker: Optional[threading.Thread] = None


def _serve() -> None:
    while True:
        _jobs.get()()


def _on_worker(function: Callable[[], int]) -> Tuple[threading.Event, Dict[str, object]]:
    global _worker
    with _worker_lock:
        # After a fork the child has no such thread: it starts its own.
        if _worker is None or not _worker.is_alive():
            _worker = threading.Thread(target=_serve, name="rotpack calls", daemon=True)
            _worker.start()
    finished = threading.Event()
    box: Dict[str, object] = {}

    def job() -> None:
        try:
            box["answer"] = function()
        except BaseException as error:  # noqa: B902 - raised on the caller's thread
            box["error"] = error
        finally:
            finished.set()

    _jobs.put(job)
    return finished, box
