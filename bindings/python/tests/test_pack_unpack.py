"""Round trips of real trees through the package, and failures as exceptions."""

from __future__ import annotations

import os
import pathlib
import sys
import unittest

import rotpack
from support import SAMPLE, TempDirTest, captured_stderr, read_tree, write_tree

class RoundTrip(TempDirTest):
    def test_path_forms_and_passwords(self) -> None:
        # Paths as str, bytes and os.PathLike; passwords as str and bytes.
        # A str password is its UTF-8 bytes, so either form unpacks it.
        cases = [
            ("str", str, "pw", "pw"),
            ("bytes", os.fsencode, b"pw", b"pw"),
            ("pathlib", pathlib.Path, "pw", b"pw"),
            ("non-ascii password", str, "pässwört", "pässwört".encode("utf-8")),
        ]
        source = self.sample()
        for name, form, pack_password, unpack_password in cases:
            with self.subTest(name):
                archive = self.path(name + ".rp")
                target = self.path(name + "-out")
                rotpack.pack(form(source), form(archive), pack_password)
                rotpack.unpack(form(archive), form(target), unpack_password)
                self.assertSameTree(source, target)

    def test_single_file(self) -> None:
        write_tree(self.path("one"), {"data.bin": bytes(range(256)) * 40})
        rotpack.pack(self.path("one", "data.bin"), self.path("one.rp"), "pw")
        rotpack.unpack(self.path("one.rp"), self.path("out"), "pw")
        self.assertEqual(read_tree(self.path("out")), {b"data.bin": bytes(range(256)) * 40})

    @unittest.skipIf(sys.platform == "win32", "POSIX file names are bytes")
    def test_names_that_are_not_utf8(self) -> None:
        # A name of Latin-1 bytes reaches Python as a str with surrogate
        # escapes; it must go back to the library as the same bytes.
        root = self.path("latin")
        os.makedirs(root)
        with open(os.path.join(os.fsencode(root), b"caf\xe9.txt"), "wb") as out:
            out.write(b"latin-1 name")
        (name,) = os.listdir(root)
        self.assertIn("\udce9", name)
        rotpack.pack(root, self.path("latin.rp"), "pw")
        rotpack.unpack(self.path("latin.rp"), self.path("out"), "pw")
        self.assertEqual(read_tree(self.path("out")), {b"caf\xe9.txt": b"latin-1 name"})

    def test_codec_packs_and_unpacks_again_and_again(self) -> None:
        # One binding serves several calls; each replaces the archive.
        source = self.sample()
        with rotpack.Codec() as codec:
            for round_number in range(3):
                password, target = "pw%d" % round_number, self.path("out%d" % round_number)
                codec.pack(source, self.path("a.rp"), password)
                codec.unpack(self.path("a.rp"), target, password)
                self.assertSameTree(source, target)


class Failures(TempDirTest):
    def test_pack_failures(self) -> None:
        source = self.sample()
        cases = [
            ("missing source", self.path("missing"), self.path("a.rp"), "nothing to pack"),
            ("missing archive folder", source, self.path("no", "a.rp"), "no folder"),
        ]
        for name, src, archive, reason in cases:
            with self.subTest(name):
                with self.assertRaises(rotpack.PackFailed) as caught:
                    rotpack.pack(src, archive, "pw")
                self.assertIn(reason, str(caught.exception))
                self.assertFalse(os.path.exists(archive))

    def test_unpack_of_a_bad_archive_is_invalid_and_shows_nothing(self) -> None:
        source = self.sample()
        archive = self.path("a.rp")
        rotpack.pack(source, archive, "rïght")
        with open(archive, "rb") as whole:
            content = whole.read()
        truncated = self.path("truncated.rp")
        with open(truncated, "wb") as out:
            out.write(content[: len(content) // 2])
        cases = [
            ("wrong password", archive, "wrong"),
            # A str password is UTF-8: its Latin-1 bytes are another password.
            ("the same text in Latin-1", archive, "rïght".encode("latin-1")),
            ("truncated archive", truncated, "rïght"),
        ]
        for name, path, password in cases:
            with self.subTest(name):
                with captured_stderr() as lines, self.assertRaises(rotpack.InvalidArchive) as caught:
                    rotpack.unpack(path, self.path(name), password)
                # The exception says it all: nothing is shown, ever.
                self.assertEqual(lines, [])
                self.assertIsNotNone(caught.exception.reason)
                self.assertIsInstance(caught.exception.offset, int)
                # The target the call made is gone again, unless files were
                # unpacked before the damage.
                if path is archive:
                    self.assertFalse(os.path.exists(self.path(name)))

    def test_unpack_that_cannot_start_is_not_called_invalid(self) -> None:
        archive = self.path("a.rp")
        rotpack.pack(self.sample(), archive, "pw")
        cases = [
            ("no archive", self.path("missing.rp"), self.path("out"), "no archive file"),
            ("a folder as archive", self.path("tree"), self.path("out"), "no archive file"),
            ("target below a missing folder", archive, self.path("no", "out"), "could not be made"),
        ]
        for name, path, target, reason in cases:
            with self.subTest(name):
                with captured_stderr(), self.assertRaises(rotpack.UnpackFailed) as caught:
                    rotpack.unpack(path, target, "pw")
                self.assertNotIsInstance(caught.exception, rotpack.InvalidArchive)
                self.assertIn(reason, str(caught.exception))

    def test_arguments_refused_before_the_call(self) -> None:
        source = self.sample()
        archive = self.path("a.rp")
        cases = [
            ("empty str password", lambda: rotpack.pack(source, archive, ""), ValueError),
            ("empty bytes password", lambda: rotpack.unpack(archive, source, b""), ValueError),
            ("password with NUL", lambda: rotpack.pack(source, archive, "p\0w"), ValueError),
            ("password of another type", lambda: rotpack.pack(source, archive, 7), TypeError),
            ("path with NUL", lambda: rotpack.pack(source + "\0x", archive, "pw"), ValueError),
            ("path of another type", lambda: rotpack.pack(42, archive, "pw"), TypeError),
        ]
        for name, call, error in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    call()
                self.assertFalse(os.path.exists(archive))

    def test_an_unbound_codec_refuses_to_pack(self) -> None:
        codec = rotpack.Codec()
        self.addCleanup(codec.close)
        with self.assertRaisesRegex(rotpack.Error, "not bound"):
            codec.pack(self.sample(), self.path("a.rp"), "pw")

    def test_a_closed_codec_refuses_every_call(self) -> None:
        with rotpack.Codec() as codec:
            pass
        for name, call in [
            ("pack", lambda: codec.pack(self.sample(), self.path("a.rp"), "pw")),
            ("rotate", lambda: codec.rotate(bytearray(b"ab"), 1)),
            ("bind", lambda: codec.bind()),
        ]:
            with self.subTest(name), self.assertRaises((ValueError, rotpack.Error)):
                call()


if __name__ == "__main__":
    unittest.main()
