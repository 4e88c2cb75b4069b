"""rotpack for Python: pack a file or a folder tree into one archive
scrambled under a password, and unpack it again.

    import rotpack
    rotpack.pack("photos", "photos.rp", "password")
    rotpack.unpack("photos.rp", "restored", "password")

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
from .codec import Codec, pack, unpack
from .errors import (
    BufferRefused,
    Error,
    InitFailed,
    InvalidArchive,
    LibraryNotFound,
    PackFailed,
    UnpackFailed,
)
from .rotator import HostRotator, Rotator, rotate_bits

__version__ = "1.0.0"

__all__ = [
    "BufferLock",
    "BufferRefused",
    "ByteBuffer",
    "CLSID_BYTE_BUFFER",
    "CLSID_CODEC",
    "Codec",
    "ENVIRONMENT_VARIABLE",
    "Error",
    "HostRotator",
    "IID_ARCHIVE_CODEC",
    "IID_BASE",
    "IID_MAIN",
    "IID_ROTATOR",
    "InitFailed",
    "InvalidArchive",
    "LOCK_APPEND_FLAG",
    "LOCK_READ_FLAG",
    "LOCK_TOKEN_MASK",
    "LibraryNotFound",
    "PackFailed",
    "Rotator",
    "UnpackFailed",
    "library_path",
    "pack",
    "rotate_bits",
    "unpack",
]
