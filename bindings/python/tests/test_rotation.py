"""The rotation, three ways: the Codec's Rotate, its rotator face, and the
Python arithmetic that host rotators start from."""

from __future__ import annotations

import random
import unittest

import rotpack

INT32_MAX = 2**31 - 1
INT32_MIN = -(2**31)

# (bits, rotated "abc", whether anything was done), as signed Rotate takes them
ABC_CASES = [
    (1, "30b1b1", True),
    (-1, "c2c4c6", True),
    (3, "4c6c2c", True),
    (-3, "0b131b", True),
    (7, "c4c6c2", True),
    (9, "30b1b1", True),
    (-15, "b130b1", True),
    (INT32_MAX, "c4c6c2", True),
    (8, "616263", False),
    (-8, "616263", False),
    (0, "616263", False),
    (INT32_MIN, "616263", False),
]


class Rotation(unittest.TestCase):
    def setUp(self) -> None:
        self.codec = rotpack.Codec()
        self.addCleanup(self.codec.close)
        self.face = self.codec.rotator()
        self.addCleanup(self.face.close)
        self.python = rotpack.HostRotator()

    def ways(self):
        # Each takes Rotate's signed amount.
        return [
            ("Rotate", self.codec.rotate),
            ("RotateRight", self.face.rotate_right),
            ("RotateLeft negated", lambda data, bits: self.face.rotate_left(data, -bits)),
            ("Python", rotpack.rotate_bits),
            ("HostRotator left negated", lambda data, bits: self.python.rotate_left(data, -bits)),
        ]

    def test_worked_examples(self) -> None:
        for name, rotate in self.ways():
            for bits, expected, done in ABC_CASES:
                with self.subTest(name, bits=bits):
                    data = bytearray(b"abc")
                    self.assertEqual(rotate(data, bits), done)
                    self.assertEqual(data.hex(), expected)

    def test_four_bytes_and_single_bytes(self) -> None:
        cases = [
            ("8100ff10", 5, "04f88708"),
            ("8100ff10", -5, "2210e01f"),
            ("80", 1, "40"),
            ("01", 1, "80"),
            ("5a", -2, "69"),
        ]
        for name, rotate in self.ways():
            for before, bits, after in cases:
                with self.subTest(name, before=before, bits=bits):
                    data = bytearray.fromhex(before)
                    self.assertTrue(rotate(data, bits))
                    self.assertEqual(data.hex(), after)

    def test_python_matches_the_library_on_random_runs(self) -> None:
        generator = random.Random(7)
        for length in [1, 2, 3, 7, 8, 9, 31, 64, 257]:
            for bits in range(-9, 10):
                run = bytearray(generator.randbytes(length))
                ours = bytearray(run)
                self.assertEqual(self.codec.rotate(run, bits), rotpack.rotate_bits(ours, bits))
                self.assertEqual(run, ours, (length, bits))

    def test_nothing_to_rotate(self) -> None:
        for name, rotate in self.ways():
            with self.subTest(name):
                self.assertFalse(rotate(bytearray(), 3))

    def test_runs_must_be_writable(self) -> None:
        library_ways = [("Rotate", self.codec.rotate), ("RotateRight", self.face.rotate_right)]
        for name, rotate in library_ways:
            with self.subTest(name), self.assertRaises(TypeError):
                rotate(b"abc", 1)

    def test_a_memoryview_slice_rotates_in_place(self) -> None:
        data = bytearray(b"xxabcxx")
        self.assertTrue(self.codec.rotate(memoryview(data)[2:5], 1))
        self.assertEqual(data, bytearray(b"xx") + bytes.fromhex("30b1b1") + b"xx")


if __name__ == "__main__":
    unittest.main()
