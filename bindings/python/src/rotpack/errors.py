"""The exceptions the package raises in place of the library's 0 results."""

from __future__ import annotations


class Error(Exception):
    """Base of every failure the library reports."""


class LibraryNotFound(Error):
    """No copy of the shared library could be loaded; the message lists
    every place that was tried and why each failed."""


class PackFailed(Error):
    """Pack answered 0 (or the rotator failed during it): no archive was
    left behind."""


class UnpackFailed(Error):
    """Unpack answered 0 without reading the archive (missing, unreadable)
    or the rotator failed during it."""


class InvalidArchive(UnpackFailed):
    """Unpack found a wrong password or a damaged archive. What was
    unpacked before the fault was found stays in the target."""


class InitFailed(Error):
    """Init could not take both a staging buffer and a rotator."""


class BufferRefused(Error):
    """A ByteBuffer refused an operation (a lock blocks it, too few bytes
    are held, or a token is not the most recent)."""
