"""rotpack for Python: pack a file or a folder tree into one archive
scrambled under a password, and unpack it again.

    import rotpack
    result = rotpack.pack("photos", "photos.rp", "password")
    rotpack.unpack("photos.rp", "restored", "password")
    for entry in rotpack.entries("photos.rp", "password"): ...

``pack`` and ``unpack`` return what went in or came out and what was left
out and why (raising, by default, when anything was); ``list``,
``entries``, ``test`` and ``read`` look into an archive without writing.
Nothing is ever shown to the user: every failure is an exception carrying
the library's reason.

The scrambling hides content from a casual look; it is not encryption.

Underneath are the library's own objects, for hosts that want them:
``Codec`` (pack, unpack, rotate; a context manager that binds and unbinds),
``ByteBuffer`` (the byte queue) and ``Rotator`` (the Codec's rotator face).
A rotator written in Python (``HostRotator``) can be bound instead of the
Codec's own: the slow path, called for every block.
"""

from ._library import ENVIRONMENT_VARIABLE, library_path
from ._faces import (
    CLSID_BYTE_BUFFER,
    CLSID_CODEC,
    IID_ARCHIVE_CODEC,
    IID_BASE,
    IID_MAIN,
    IID_ROTATOR,
)
from .buffer import LOCK_APPEND_FLAG, LOCK_READ_FLAG, LOCK_TOKEN_MASK, BufferLock, ByteBuffer
from ._extended import IID_ARCHIVE_CODEC_EX
from .codec import Cancel, Codec, entries, pack, read, test, unpack
from .codec import list_archive as list  # noqa: A001 - rotpack.list, as the tool's list
from .errors import (
    BufferRefused,
    Cancelled,
    CodecBusy,
    Error,
    InitFailed,
    InvalidArchive,
    LibraryNotFound,
    PackFailed,
    PackIncomplete,
    UnpackFailed,
    UnpackIncomplete,
)
from .results import Entry, LeftOut, PackResult, TestResult, UnpackResult
from .rotator import HostRotator, Rotator, rotate_bits

__version__ = "1.0.0"

__all__ = [
    "BufferLock",
    "BufferRefused",
    "ByteBuffer",
    "CLSID_BYTE_BUFFER",
    "CLSID_CODEC",
    "Cancel",
    "Cancelled",
    "Codec",
    "CodecBusy",
    "ENVIRONMENT_VARIABLE",
    "Entry",
    "Error",
    "HostRotator",
    "IID_ARCHIVE_CODEC",
    "IID_ARCHIVE_CODEC_EX",
    "IID_BASE",
    "IID_MAIN",
    "IID_ROTATOR",
    "InitFailed",
    "InvalidArchive",
    "LOCK_APPEND_FLAG",
    "LOCK_READ_FLAG",
    "LOCK_TOKEN_MASK",
    "LeftOut",
    "LibraryNotFound",
    "PackFailed",
    "PackIncomplete",
    "PackResult",
    "Rotator",
    "TestResult",
    "UnpackFailed",
    "UnpackIncomplete",
    "UnpackResult",
    "entries",
    "library_path",
    "list",
    "pack",
    "read",
    "rotate_bits",
    "test",
    "unpack",
]
