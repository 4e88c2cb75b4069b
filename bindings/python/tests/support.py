"""Small trees on disk, their comparison, and the library's standard error."""

from __future__ import annotations

import contextlib
import os
import shutil
import tempfile
import unittest
from typing import Dict, Iterator, List, Union

# name -> bytes for a file, a dict for a folder
Tree = Dict[str, Union[bytes, "Tree"]]

SAMPLE: Tree = {
    "hello.txt": b"hello\n",
    "empty.bin": b"",
    "sub": {
        "deeper": {"random.bin": bytes((i * 7919 + 13) % 256 for i in range(70000))},
        "nothing": {},
        "note.md": b"# note\n" * 50,
    },
    "z-last": {"one": b"1"},
}


def write_tree(root: str, tree: Tree) -> str:
    os.makedirs(root, exist_ok=True)
    for name, content in tree.items():
        path = os.path.join(root, name)
        if isinstance(content, dict):
            write_tree(path, content)
        else:
            with open(path, "wb") as out:
                out.write(content)
    return root


def read_tree(root: Union[str, bytes]) -> Dict[bytes, object]:
    """Every folder and file below root: relative path -> None or content."""
    root = os.fsencode(root)
    found: Dict[bytes, object] = {}
    for folder, folders, files in os.walk(root):
        for name in folders:
            found[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as source:
                found[os.path.relpath(os.path.join(folder, name), root)] = source.read()
    return found


class TempDirTest(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="rotpack-py-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts: str) -> str:
        return os.path.join(self.dir, *parts)

    def sample(self, name: str = "tree", tree: Tree = SAMPLE) -> str:
        return write_tree(self.path(name), tree)

    def assertSameTree(self, expected: Union[str, bytes], actual: Union[str, bytes]) -> None:
        self.assertEqual(read_tree(expected), read_tree(actual))


@contextlib.contextmanager
def captured_stderr() -> Iterator[List[bytes]]:
    """What the library writes to file descriptor 2 while inside."""
    lines: List[bytes] = []
    with tempfile.TemporaryFile() as sink:
        saved = os.dup(2)
        os.dup2(sink.fileno(), 2)
        try:
            yield lines
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            sink.seek(0)
            lines.extend(sink.read().splitlines())
