"""The exceptions the package raises in place of the library's failures.

Every one derived from ``Error`` carries what the library reported:
``status`` (a short name such as ``"invalid_archive"`` or ``"no_archive"``),
and, where it applies, ``reason`` (why an archive is invalid), ``offset``
(where, in the archive's plain bytes) and ``path`` (what stopped the call).
"""

from __future__ import annotations

from typing import Any, Optional


class Error(Exception):
    """Base of every failure the library reports."""

    def __init__(
        self,
        message: str,
        status: Optional[str] = None,
        reason: Optional[str] = None,
        offset: Optional[int] = None,
        path: Optional[str] = None,
        result: Any = None,
    ) -> None:
        super().__init__(message)
        self.status = status
        self.reason = reason
        self.offset = offset
        self.path = path
        # What was done before the failure (a PackResult or UnpackResult),
        # when the call got that far.
        self.result = result


class LibraryNotFound(Error):
    """No copy of the shared library could be loaded; the message lists
    every place that was tried and why each failed."""


class CodecBusy(Error):
    """A Codec was asked to do something while a call of its own runs (a
    callback of that call came back into it): "the Codec is in a call"."""


class Cancelled(Error):
    """The call was cancelled (``Cancel.cancel()`` from another thread, or a
    callback that raised: that exception is the cause). A pack leaves no
    archive; an unpack keeps what it made."""


class PackFailed(Error):
    """The archive was not written: no archive is left behind."""


class PackIncomplete(PackFailed):
    """In strict mode: the archive was written, but something below the
    source was left out; ``result.left_out`` says what and why. The archive
    stays, holding the rest."""


class UnpackFailed(Error):
    """The archive could not be unpacked (no archive, a target that is not a
    folder or already holds files, a file that could not be created)."""


class InvalidArchive(UnpackFailed):
    """A wrong password or a damaged archive: ``reason`` and ``offset`` say
    what was found where. What was unpacked before that point stays."""


class UnpackIncomplete(UnpackFailed):
    """In strict mode: the archive was read to its end, but something was not
    created; ``result.left_out`` says what and why."""


class InitFailed(Error):
    """Init could not take both a staging buffer and a rotator."""


class BufferRefused(Error):
    """A ByteBuffer refused an operation (a lock blocks it, too few bytes
    are held, or a token is not the most recent)."""
