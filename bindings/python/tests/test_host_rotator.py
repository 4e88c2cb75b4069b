"""A rotator written in Python, bound through Init: the slow path."""

from __future__ import annotations

import os
import unittest
from typing import List, Tuple

import rotpack
from rotpack import _host
from support import TempDirTest, captured_stderr, write_tree

SMALL = {"a.txt": b"alpha\n" * 20, "sub": {"b.bin": bytes(range(256)), "empty": {}}}


class Recording(rotpack.HostRotator):
    def __init__(self) -> None:
        self.calls: List[Tuple[str, int, int]] = []

    def rotate_right(self, data: memoryview, bits: int) -> bool:
        self.calls.append(("right", len(data), bits))
        return super().rotate_right(data, bits)

    def rotate_left(self, data: memoryview, bits: int) -> bool:
        self.calls.append(("left", len(data), bits))
        return super().rotate_left(data, bits)


class FailsAfter(rotpack.HostRotator):
    def __init__(self, calls: int, how: str) -> None:
        self.left = calls
        self.how = how

    def rotate_right(self, data: memoryview, bits: int) -> bool:
        self.left -= 1
        if self.left < 0:
            if self.how == "raise":
                raise KeyError("rotator broke")
            if self.how == "false":
                return False
        return super().rotate_right(data, bits)

    rotate_left = rotate_right


class HostRotator(TempDirTest):
    def setUp(self) -> None:
        super().setUp()
        self.source = write_tree(self.path("small"), SMALL)

    def read(self, path: str) -> bytes:
        with open(path, "rb") as archive:
            return archive.read()

    def test_gives_the_same_archive_bytes_as_the_codecs_own(self) -> None:
        for password in ["pw", "a longer password, 31 bytes ok", "\xff\x01"]:
            with self.subTest(password=password):
                rotpack.pack(self.source, self.path("own.rp"), password)
                recording = Recording()
                with rotpack.Codec(rotator=recording) as codec:
                    codec.pack(self.source, self.path("host.rp"), password)
                self.assertEqual(self.read(self.path("host.rp")), self.read(self.path("own.rp")))
                # Blocks go right by 0 to 7 bits; the key stream steps left by 6.
                kinds = {(kind, bits) for kind, _, bits in recording.calls}
                self.assertIn(("left", 6), kinds)
                self.assertTrue(all(0 <= bits <= 7 for kind, bits in kinds if kind == "right"))
                blocks = [length for kind, length, _ in recording.calls if kind == "right"]
                self.assertTrue(all(1 <= length <= 8 for length in blocks))

    def test_unpacks_the_codecs_own_archive(self) -> None:
        rotpack.pack(self.source, self.path("own.rp"), "pw")
        with rotpack.Codec(rotator=rotpack.HostRotator()) as codec:
            codec.unpack(self.path("own.rp"), self.path("out"), "pw")
        self.assertSameTree(self.source, self.path("out"))

    def test_a_failing_rotator_fails_the_call(self) -> None:
        # The library does not look at rotation results: without this, a
        # broken rotator would give a corrupt archive and a success.
        cases = [
            ("raises", FailsAfter(5, "raise"), KeyError),
            ("answers False", FailsAfter(5, "false"), RuntimeError),
        ]
        for name, rotator, cause in cases:
            with self.subTest(name):
                archive = self.path(name + ".rp")
                with rotpack.Codec(rotator=rotator) as codec:
                    with self.assertRaises(rotpack.PackFailed) as caught:
                        codec.pack(self.source, archive, "pw")
                    self.assertIsInstance(caught.exception.__cause__, cause)
                    self.assertFalse(os.path.exists(archive))
                    # The failure belonged to that call alone.
                    rotator.left = 10**9
                    codec.pack(self.source, archive, "pw")
                    rotator.left = 5
                    with captured_stderr(), self.assertRaises(rotpack.UnpackFailed) as caught:
                        codec.unpack(archive, self.path(name + "-out"), "pw")
                    self.assertNotIsInstance(caught.exception, rotpack.InvalidArchive)
                self.assertEqual(_host.live_faces(), 0)

    def test_the_view_is_gone_after_the_call(self) -> None:
        kept: List[memoryview] = []

        class Keeper(rotpack.HostRotator):
            def rotate_right(self, data: memoryview, bits: int) -> bool:
                kept.append(data)
                return super().rotate_right(data, bits)

        with rotpack.Codec(rotator=Keeper()) as codec:
            codec.pack(self.source, self.path("a.rp"), "pw")
        self.assertTrue(kept)
        with self.assertRaises(ValueError):
            kept[0][0]

    def test_any_object_with_the_two_methods_binds(self) -> None:
        class Duck:
            def rotate_right(self, data: memoryview, bits: int) -> bool:
                return rotpack.rotate_bits(data, bits)

            def rotate_left(self, data: memoryview, bits: int) -> bool:
                return rotpack.rotate_bits(data, -bits)

        rotpack.pack(self.source, self.path("own.rp"), "pw")
        with rotpack.Codec(rotator=Duck()) as codec:
            codec.pack(self.source, self.path("duck.rp"), "pw")
        self.assertEqual(self.read(self.path("duck.rp")), self.read(self.path("own.rp")))


if __name__ == "__main__":
    unittest.main()
