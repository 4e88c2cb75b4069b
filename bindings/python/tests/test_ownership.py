"""References taken and given back exactly once, observed through the
library's own AddRef and Release results."""

from __future__ import annotations

import gc
import unittest

import rotpack
from rotpack import _host
from support import TempDirTest


class CodecReferences(TempDirTest):
    def test_with_block_binds_itself_and_gives_every_reference_back(self) -> None:
        codec = rotpack.Codec()
        # A face of our own outlives the codec object's references.
        witness = codec.rotator()
        self.assertEqual(witness.ref_count(), 2)
        with codec:
            # The archive face, the witness, and the binding to itself.
            self.assertEqual(witness.ref_count(), 3)
            codec.rotate(bytearray(b"abc"), 1)  # takes the primary face too
            self.assertEqual(witness.ref_count(), 4)
        self.assertTrue(codec.closed)
        self.assertEqual(witness.ref_count(), 1)
        witness.close()
        witness.close()  # a second close gives back nothing more

    def test_references_come_back_after_exceptions(self) -> None:
        codec = rotpack.Codec()
        witness = codec.rotator()
        missing, archive = self.path("missing"), self.path("a.rp")
        failures = [
            ("pack", lambda: codec.pack(missing, archive, "pw"), rotpack.PackFailed),
            ("unpack", lambda: codec.unpack(missing, self.path("o"), "pw"), rotpack.UnpackFailed),
            ("empty password", lambda: codec.pack(self.sample(), archive, ""), ValueError),
        ]
        with self.assertRaises(RuntimeError):
            with codec:
                for name, call, error in failures:
                    with self.subTest(name), self.assertRaises(error):
                        call()
                    # The archive face, the witness, the binding to itself,
                    # and the additional face the first call took.
                    self.assertEqual(witness.ref_count(), 4)
                raise RuntimeError("leaving the block by an exception")
        self.assertEqual(witness.ref_count(), 1)
        witness.close()

    def test_binding_to_another_codec_holds_one_reference_on_it(self) -> None:
        with rotpack.Codec() as peer:
            self.assertEqual(peer.ref_count(), 2)
            with rotpack.Codec(rotator=peer) as codec:
                self.assertEqual(peer.ref_count(), 3)
                codec.bind(rotator=peer)  # the first binding goes before the second
                self.assertEqual(peer.ref_count(), 3)
                with peer.rotator() as face:
                    codec.bind(rotator=face)
                    self.assertEqual(peer.ref_count(), 4)
                codec.pack(self.sample(), self.path("a.rp"), "pw")
                self.assertEqual(peer.ref_count(), 3)
            self.assertEqual(peer.ref_count(), 2)

    def test_buffer_source_keeps_its_count(self) -> None:
        with rotpack.ByteBuffer() as source:
            source.append(b"held")
            with rotpack.Codec(buffer=source) as codec:
                self.assertEqual(source.ref_count(), 1)
                codec.pack(self.sample(), self.path("a.rp"), "pw")
            self.assertEqual(source.ref_count(), 1)
            self.assertEqual(source.data(), b"held")

    def test_a_refused_binding_keeps_the_previous_one(self) -> None:
        source = self.sample()
        with rotpack.ByteBuffer() as buffer, rotpack.Codec() as codec:
            witness = codec.rotator()
            self.addCleanup(witness.close)
            cases = [
                ("a ByteBuffer", {"rotator": buffer}),
                ("any object", {"rotator": object()}),
                ("a Codec as buffer", {"buffer": codec}),
            ]
            for name, bad in cases:
                with self.subTest(name):
                    with self.assertRaises(TypeError):
                        codec.bind(**bad)
                    self.assertTrue(codec.bound)
                    self.assertEqual(witness.ref_count(), 3)
                    self.assertEqual(buffer.ref_count(), 1)
            codec.pack(source, self.path("a.rp"), "pw")

    def test_finalizer_unbinds_a_forgotten_codec(self) -> None:
        # Without close, the safety net must still drop the self-reference
        # before the last Release, or the object would never be freed.
        codec = rotpack.Codec()
        codec.__enter__()
        witness = codec.rotator()
        self.assertEqual(witness.ref_count(), 3)
        del codec
        gc.collect()
        self.assertEqual(witness.ref_count(), 1)
        witness.close()


class HostRotatorReferences(TempDirTest):
    def test_the_library_holds_the_python_rotator_only_while_bound(self) -> None:
        rotator = rotpack.HostRotator()
        self.assertEqual(_host.live_faces(), 0)
        with rotpack.Codec(rotator=rotator) as first, rotpack.Codec(rotator=rotator) as second:
            # One face per Python rotator, one reference per binding.
            self.assertEqual(_host.live_faces(), 1)
            face = _host.face_for(rotator)
            self.assertEqual(face.count, 3)
            face.release()
            first.pack(self.sample(), self.path("a.rp"), "pw")
            second.unpack(self.path("a.rp"), self.path("out"), "pw")
        self.assertEqual(_host.live_faces(), 0)
        self.assertSameTree(self.path("tree"), self.path("out"))


if __name__ == "__main__":
    unittest.main()
