"""ByteBuffer: the queue, its locks and its fresh buffers."""

from __future__ import annotations

import array
import unittest

import rotpack


class Queue(unittest.TestCase):
    def setUp(self) -> None:
        self.buffer = rotpack.ByteBuffer()
        self.addCleanup(self.buffer.close)

    def test_first_in_first_out_across_byte_like_inputs(self) -> None:
        # bytes, bytearray, a read-only memoryview and an array of 16-bit
        # items all append their raw bytes.
        self.buffer.append(b"ab")
        self.buffer.append(bytearray(b"cd"))
        self.buffer.append(memoryview(b"ef"))
        self.buffer.append(array.array("H", [0x6867]))
        self.assertEqual(len(self.buffer), 8)
        self.assertEqual(self.buffer.peek(3), b"abc")
        self.assertEqual(self.buffer.read(3), b"abc")
        self.buffer.skip(1)
        self.assertEqual(self.buffer.data(), b"efgh")
        self.assertEqual(self.buffer.read(4), b"efgh")
        self.assertEqual(self.buffer.data(), b"")
        self.assertEqual(self.buffer.size(), 0)

    def test_replace_and_clear(self) -> None:
        self.buffer.append(b"old")
        self.buffer.append(b"new", replace=True)
        self.assertEqual(self.buffer.data(), b"new")
        self.buffer.append(b"", replace=True)
        self.assertEqual(self.buffer.size(), 0)
        self.buffer.append(b"x")
        self.buffer.clear()
        self.assertEqual(self.buffer.size(), 0)

    def test_refusals_raise_and_change_nothing(self) -> None:
        self.buffer.append(b"abc")
        cases = [
            ("read past the end", lambda: self.buffer.read(4)),
            ("peek past the end", lambda: self.buffer.peek(4)),
            ("skip past the end", lambda: self.buffer.skip(4)),
            ("append nothing", lambda: self.buffer.append(b"")),
        ]
        for name, call in cases:
            with self.subTest(name):
                with self.assertRaises(rotpack.BufferRefused):
                    call()
                self.assertEqual(self.buffer.data(), b"abc")
        with self.assertRaises(ValueError):
            self.buffer.read(-1)
        self.buffer.clear()
        with self.assertRaises(rotpack.BufferRefused):
            self.buffer.read(0)  # an empty buffer refuses every read


class Locks(unittest.TestCase):
    def setUp(self) -> None:
        self.buffer = rotpack.ByteBuffer()
        self.addCleanup(self.buffer.close)
        self.buffer.append(b"held")

    def test_what_each_lock_blocks(self) -> None:
        cases = [
            # kind, append works, read works
            ({"append": True}, False, True),
            ({"read": True}, True, False),
            ({"append": True, "read": True}, False, False),
        ]
        for kind, append_works, read_works in cases:
            with self.subTest(kind):
                with self.buffer.lock(**kind):
                    with self.assertRaises(rotpack.BufferRefused):
                        self.buffer.data()  # never lent under a lock
                    if append_works:
                        self.buffer.append(b"+")
                    else:
                        with self.assertRaises(rotpack.BufferRefused):
                            self.buffer.append(b"+")
                    if read_works:
                        self.assertEqual(self.buffer.peek(4), b"held")
                    else:
                        with self.assertRaises(rotpack.BufferRefused):
                            self.buffer.peek(1)
                    self.assertGreaterEqual(self.buffer.size(), 4)
                self.buffer.append(b"held", replace=True)
                self.assertEqual(self.buffer.data(), b"held")

    def test_tokens_form_a_stack(self) -> None:
        first = self.buffer.lock(append=True)
        second = self.buffer.lock(read=True)
        third = self.buffer.lock(append=True, read=True)
        self.assertEqual(
            [first.token, second.token, third.token],
            [
                rotpack.LOCK_APPEND_FLAG | 1,
                rotpack.LOCK_READ_FLAG | 2,
                rotpack.LOCK_APPEND_FLAG | rotpack.LOCK_READ_FLAG | 4,
            ],
        )
        with self.assertRaises(rotpack.BufferRefused):
            first.unlock()  # not the most recent
        self.assertTrue(first.held)
        third.unlock()
        with self.assertRaises(rotpack.BufferRefused):
            third.unlock()  # handed back already
        second.unlock()
        first.unlock()
        self.assertEqual(self.buffer.data(), b"held")

    def test_thirty_tokens_at_most(self) -> None:
        tokens = [self.buffer.lock(read=True) for _ in range(30)]
        with self.assertRaises(rotpack.BufferRefused):
            self.buffer.lock(read=True)
        tokens.pop().unlock()
        again = self.buffer.lock(append=True)
        self.assertEqual(again.token & rotpack.LOCK_TOKEN_MASK, 1 << 29)
        tokens.append(again)
        for token in reversed(tokens):
            token.unlock()
        self.assertEqual(self.buffer.data(), b"held")

    def test_a_lock_needs_a_kind(self) -> None:
        with self.assertRaises(ValueError):
            self.buffer.lock()


class Creation(unittest.TestCase):
    def test_create_buffer_shares_nothing(self) -> None:
        with rotpack.ByteBuffer() as parent:
            parent.append(b"parent")
            with parent.lock(append=True, read=True):
                with parent.create_buffer() as child:
                    self.assertEqual(child.ref_count(), 1)
                    self.assertEqual(child.size(), 0)
                    child.append(b"child")
                    self.assertEqual(child.data(), b"child")
            self.assertEqual(parent.data(), b"parent")
            self.assertEqual(parent.ref_count(), 1)

    def test_a_closed_buffer_refuses_every_call(self) -> None:
        buffer = rotpack.ByteBuffer()
        buffer.close()
        self.assertTrue(buffer.closed)
        buffer.close()
        with self.assertRaises(ValueError):
            buffer.append(b"x")


if __name__ == "__main__":
    unittest.main()
