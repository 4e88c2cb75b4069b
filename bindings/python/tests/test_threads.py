"""Objects on several threads: separate objects run side by side; one
object shared between threads is entered by one thread at a time."""

from __future__ import annotations

import threading
import unittest
from typing import List

import rotpack
from support import TempDirTest, write_tree


class Threads(TempDirTest):
    def test_separate_codecs_on_separate_threads(self) -> None:
        errors: List[BaseException] = []
        count = 6

        def work(index: int) -> None:
            try:
                tree = {
                    "f%d.bin" % index: bytes([index]) * (50000 + index),
                    "d": {"g": b"%d" % index},
                }
                source = write_tree(self.path("src%d" % index), tree)
                with rotpack.Codec() as codec:
                    for round_number in range(5):
                        archive = self.path("a%d.rp" % index)
                        target = self.path("out%d-%d" % (index, round_number))
                        codec.pack(source, archive, "pw%d" % index)
                        codec.unpack(archive, target, "pw%d" % index)
                        self.assertSameTree(source, target)
            except BaseException as error:  # reported on the main thread
                errors.append(error)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])

    def test_a_shared_codec_serialises_its_calls(self) -> None:
        # The library releases the interpreter lock only inside a call; the
        # rotator records which thread each rotation came from. Unserialised,
        # the two packs' rotations would interleave.
        order: List[int] = []

        class Recording(rotpack.HostRotator):
            def rotate_right(self, data: memoryview, bits: int) -> bool:
                order.append(threading.get_ident())
                return super().rotate_right(data, bits)

        source = write_tree(self.path("src"), {"f.bin": bytes(range(256)) * 20})
        barrier = threading.Barrier(2)
        with rotpack.Codec(rotator=Recording()) as codec:

            def work(index: int) -> None:
                barrier.wait()
                codec.pack(source, self.path("a%d.rp" % index), "pw")

            threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        switches = sum(1 for before, after in zip(order, order[1:]) if before != after)
        self.assertEqual(len(set(order)), 2)
        self.assertEqual(switches, 1)
        with open(self.path("a0.rp"), "rb") as first, open(self.path("a1.rp"), "rb") as second:
            self.assertEqual(first.read(), second.read())


if __name__ == "__main__":
    unittest.main()
