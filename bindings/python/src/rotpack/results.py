"""What a call reports: what went in or came out, what was left out and
why, and the entries of an archive."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import List


@dataclass(frozen=True)
class LeftOut:
    """Something left out of an archive, or not created below a target:
    its path (relative, with the system's separators), whether it is a
    folder (with everything below it), and why: ``reason`` is a short name
    (``"held"``, ``"not_regular"``, ``"refused_name"``, ...), ``code`` the
    library's number and ``text`` the reason in words."""

    path: str
    reason: str
    code: int
    text: str
    is_folder: bool = False

    def __str__(self) -> str:
        return "%s%s: %s" % (self.path, "/" if self.is_folder else "", self.text)


@dataclass
class PackResult:
    """A pack that wrote its archive: ``files`` and ``folders`` are what went
    in (paths relative to the source), ``left_out`` what did not and why;
    ``bytes`` is the file data packed."""

    archive: str
    files: List[str] = field(default_factory=list)
    folders: List[str] = field(default_factory=list)
    left_out: List[LeftOut] = field(default_factory=list)
    bytes: int = 0

    @property
    def complete(self) -> bool:
        """Whether everything below the source went in."""
        return not self.left_out


@dataclass
class UnpackResult:
    """An unpack: ``files`` and ``folders`` made below ``target``,
    ``left_out`` what was not and why; ``bytes`` is the file data written."""

    target: str
    files: List[str] = field(default_factory=list)
    folders: List[str] = field(default_factory=list)
    left_out: List[LeftOut] = field(default_factory=list)
    bytes: int = 0

    @property
    def complete(self) -> bool:
        return not self.left_out


@dataclass(frozen=True)
class Entry:
    """One entry of an archive, in archive order: its path relative to the
    archive's root, whether it is a folder, and a file's size. ``placed`` is
    False for an entry whose folder does not resolve (unpacking puts such a
    file in the target itself)."""

    path: str
    is_folder: bool
    size: int
    placed: bool = True


@dataclass(frozen=True)
class TestResult:
    """An archive read to its end and found sound: its counts."""

    files: int
    folders: int
    bytes: int
