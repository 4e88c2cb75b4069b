"""What a new user of the package ran into, each case as it was seen: a
pack that returned None without what it left out, messages on standard
error, an unpack that replaced files silently or left an empty target, no
way to look into an archive, files lost without a word, a crash from a
rotator's callback and a deadlock of two Codecs."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import threading
import unittest
from typing import List

import rotpack
from support import SAMPLE, TempDirTest, captured_stderr, read_tree, write_tree

POSIX = sys.platform != "win32"


def run_python(code: str, timeout: float = 120) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter with this package, so that a crash
    or a hang shows as an exit status instead of ending the test run."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, timeout=timeout,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)),
    )


class PackTellsWhatWentIn(TempDirTest):
    @unittest.skipUnless(POSIX, "a colon, a backslash and a FIFO are POSIX names")
    def test_what_is_left_out_is_named_with_its_reason(self) -> None:
        source = write_tree(self.path("ps"), {
            "ok.txt": b"ok", "co:lon.txt": b"c", "back\\slash.txt": b"b"})
        os.mkfifo(os.path.join(source, "fifo"))
        archive = self.path("ps.rp")
        # Strict by default: what was left out is an exception, not None.
        with captured_stderr() as lines, self.assertRaises(rotpack.PackIncomplete) as caught:
            rotpack.pack(source, archive, "pw")
        self.assertEqual(lines, [])
        result = caught.exception.result
        self.assertEqual(result.files, ["ok.txt"])
        self.assertEqual(
            sorted((item.path, item.reason) for item in result.left_out),
            [("back/slash.txt", "refused_name"), ("co:lon.txt", "refused_name"),
             ("fifo", "not_regular")])
        self.assertIn("co:lon.txt", str(caught.exception))
        # The archive stays, holding the rest.
        self.assertEqual([e.path for e in rotpack.list(archive, "pw")], ["ok.txt"])
        # strict=False returns the same result instead.
        again = rotpack.pack(source, archive, "pw", strict=False)
        self.assertEqual(again.files, ["ok.txt"])
        self.assertEqual(len(again.left_out), 3)
        self.assertFalse(again.complete)

    def test_a_complete_pack_returns_what_went_in(self) -> None:
        source = self.sample()
        done: List[int] = []
        result = rotpack.pack(source, self.path("a.rp"), "pw", progress=done.append, jobs=4)
        self.assertTrue(result.complete)
        self.assertEqual(sorted(result.files), sorted(
            os.fsdecode(p) for p, c in read_tree(source).items() if c is not None))
        self.assertEqual(sorted(result.folders), sorted(
            os.fsdecode(p) for p, c in read_tree(source).items() if c is None))
        self.assertEqual(result.bytes, sum(len(c) for c in read_tree(source).values() if c))
        self.assertTrue(done)
        self.assertEqual(done[-1], result.bytes)

    @unittest.skipUnless(POSIX, "flock is POSIX")
    def test_a_file_held_by_another_process_is_never_left_out_silently(self) -> None:
        import fcntl

        source = self.sample()
        held = os.path.join(source, "hello.txt")
        with open(held, "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX)
            with self.assertRaises(rotpack.PackIncomplete) as caught:
                rotpack.pack(source, self.path("a.rp"), "pw")
        (item,) = caught.exception.result.left_out
        self.assertEqual((item.path, item.reason), ("hello.txt", "held"))

    def test_four_threads_packing_one_tree_lose_nothing_silently(self) -> None:
        source = write_tree(self.path("src"), {
            "f%02d.bin" % i: bytes([i]) * (20000 + i) for i in range(30)})
        errors: List[BaseException] = []

        def work(index: int) -> None:
            try:
                for round_number in range(3):
                    archive = self.path("a%d-%d.rp" % (index, round_number))
                    target = self.path("out%d-%d" % (index, round_number))
                    try:
                        result = rotpack.pack(source, archive, "pw")
                    except rotpack.PackIncomplete as incomplete:
                        # Named: everything is either in or said to be out.
                        result = incomplete.result
                        self.assertTrue(all(i.reason == "held" for i in result.left_out))
                    rotpack.unpack(archive, target, "pw")
                    went_in = {os.fsencode(name) for name in result.files}
                    self.assertEqual(set(read_tree(target)), went_in)
                    self.assertEqual(
                        went_in | {os.fsencode(i.path) for i in result.left_out},
                        set(read_tree(source)))
            except BaseException as error:  # reported on the main thread
                errors.append(error)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])


class UnpackAsTheToolDoes(TempDirTest):
    def test_a_wrong_password_shows_nothing_and_removes_the_target_it_made(self) -> None:
        archive = self.path("py.rp")
        rotpack.pack(self.sample(), archive, "pw")
        with captured_stderr() as lines, self.assertRaises(rotpack.InvalidArchive) as caught:
            rotpack.unpack(archive, self.path("out"), "nope")
        self.assertEqual(lines, [])
        self.assertEqual(caught.exception.reason, "bad_header")
        self.assertEqual(caught.exception.status, "invalid_archive")
        self.assertIsInstance(caught.exception.offset, int)
        self.assertFalse(os.path.exists(self.path("out")))

    def test_a_folder_that_holds_files_is_refused_unless_overwriting(self) -> None:
        archive = self.path("a.rp")
        source = self.sample()
        rotpack.pack(source, archive, "pw")
        target = write_tree(self.path("out"), {"hello.txt": b"mine", "other": b"keep"})
        with self.assertRaises(rotpack.UnpackFailed) as caught:
            rotpack.unpack(archive, target, "pw")
        self.assertEqual(caught.exception.status, "target_not_empty")
        self.assertIn("overwrite=True", str(caught.exception))
        self.assertEqual(read_tree(target), {b"hello.txt": b"mine", b"other": b"keep"})
        result = rotpack.unpack(archive, target, "pw", overwrite=True)
        self.assertIn("hello.txt", result.files)
        self.assertEqual(read_tree(target)[b"hello.txt"], b"hello\n")
        self.assertEqual(read_tree(target)[b"other"], b"keep")
        # A folder that exists and is empty is no obstacle; it stays after a
        # failure, as it was there before.
        os.mkdir(self.path("empty"))
        with self.assertRaises(rotpack.InvalidArchive):
            rotpack.unpack(archive, self.path("empty"), "wrong")
        self.assertTrue(os.path.isdir(self.path("empty")))

    def test_chosen_members_alone_and_missing_ones_named(self) -> None:
        archive = self.path("a.rp")
        rotpack.pack(self.sample(), archive, "pw")
        result = rotpack.unpack(archive, self.path("out"), "pw", members=["sub/deeper"])
        self.assertEqual(set(read_tree(self.path("out"))), {
            b"sub", os.path.join(b"sub", b"deeper"),
            os.path.join(b"sub", b"deeper", b"random.bin")})
        self.assertEqual(result.files, [os.path.join("sub", "deeper", "random.bin")])
        with self.assertRaises(rotpack.UnpackIncomplete) as caught:
            rotpack.unpack(archive, self.path("out2"), "pw", members=["hello.txt", "nope"])
        (item,) = caught.exception.result.left_out
        self.assertEqual((item.path, item.reason), ("nope", "not_in_archive"))


class LookingIntoAnArchive(TempDirTest):
    def setUp(self) -> None:
        super().setUp()
        self.archive = self.path("a.rp")
        rotpack.pack(self.sample(), self.archive, "pw")

    def test_list_entries_test_and_read(self) -> None:
        listed = rotpack.list(self.archive, "pw")
        self.assertEqual(listed, list(rotpack.entries(self.archive, "pw")))
        by_path = {entry.path: entry for entry in listed}
        self.assertTrue(by_path["sub"].is_folder)
        self.assertEqual(by_path["hello.txt"].size, 6)
        self.assertEqual(by_path[os.path.join("sub", "note.md")].size, 7 * 50)
        tested = rotpack.test(self.archive, "pw")
        self.assertEqual(tested.files, sum(not e.is_folder for e in listed))
        self.assertEqual(tested.folders, sum(e.is_folder for e in listed))
        self.assertEqual(rotpack.read(self.archive, "sub/note.md", "pw"), b"# note\n" * 50)
        self.assertEqual(rotpack.read(self.archive, "empty.bin", "pw"), b"")
        with self.assertRaises(rotpack.UnpackFailed) as caught:
            rotpack.read(self.archive, "nope", "pw")
        self.assertEqual(caught.exception.status, "left_out")
        # Nothing was written.
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.rp", "tree"])

    def test_a_damaged_archive_fails_every_look_with_reason_and_offset(self) -> None:
        with open(self.archive, "rb") as whole:
            content = whole.read()
        truncated = self.path("t.rp")
        with open(truncated, "wb") as out:
            out.write(content[: len(content) // 2])
        for name, call in [
            ("list", lambda: rotpack.list(truncated, "pw")),
            ("entries", lambda: list(rotpack.entries(truncated, "pw"))),
            ("test", lambda: rotpack.test(truncated, "pw")),
            ("read", lambda: rotpack.read(truncated, "z-last/one", "pw")),
        ]:
            with self.subTest(name), captured_stderr() as lines:
                with self.assertRaises(rotpack.InvalidArchive) as caught:
                    call()
                self.assertEqual(lines, [])
                self.assertTrue(caught.exception.reason.startswith("ends_inside"))
                self.assertGreater(caught.exception.offset, 0)
        with self.assertRaises(rotpack.UnpackFailed) as missing:
            rotpack.test(self.path("missing.rp"), "pw")
        self.assertEqual(missing.exception.status, "no_archive")

    def test_leaving_the_iteration_early_stops_the_reading(self) -> None:
        with rotpack.Codec() as codec:
            for entry in codec.entries(self.archive, "pw"):
                # The loop's body may not call the Codec it iterates.
                with self.assertRaises(rotpack.CodecBusy):
                    codec.test(self.archive, "pw")
                break
            # Afterwards it serves calls again.
            self.assertEqual(codec.test(self.archive, "pw").files, 5)


class Cancelling(TempDirTest):
    def big_tree(self) -> str:
        return write_tree(self.path("big"), {"f%03d.bin" % i: bytes(300000) for i in range(40)})

    def test_a_cancel_from_another_thread_stops_the_call(self) -> None:
        source = self.big_tree()
        token = rotpack.Cancel()
        started = threading.Event()

        def progress(done: int) -> None:
            started.set()

        canceller = threading.Thread(target=lambda: (started.wait(30), token.cancel()))
        canceller.start()
        with self.assertRaises(rotpack.Cancelled):
            rotpack.pack(source, self.path("a.rp"), "pw", progress=progress, cancel=token)
        canceller.join()
        self.assertFalse(os.path.exists(self.path("a.rp")))

    def test_a_progress_function_that_raises_stops_the_call_with_its_exception(self) -> None:
        source = self.big_tree()

        def progress(done: int) -> None:
            raise LookupError("stop here")

        with self.assertRaisesRegex(LookupError, "stop here"):
            rotpack.pack(source, self.path("a.rp"), "pw", progress=progress)
        self.assertFalse(os.path.exists(self.path("a.rp")))

    @unittest.skipUnless(POSIX, "SIGINT is sent with os.kill")
    def test_a_keyboard_interrupt_stops_a_long_call_cleanly(self) -> None:
        source = self.big_tree()
        archive = self.path("a.rp")
        result = run_python("""
            import os, signal, threading, rotpack
            # Python takes Ctrl-C only where SIGINT was not ignored when it
            # started (a background job of a shell without job control
            # inherits it ignored): take it as an interactive run does.
            signal.signal(signal.SIGINT, signal.default_int_handler)
            sent = threading.Event()
            def progress(done):
                if not sent.is_set():
                    sent.set()
                    os.kill(os.getpid(), signal.SIGINT)
            try:
                rotpack.pack(%r, %r, "pw", progress=progress)
                print("not interrupted")
            except KeyboardInterrupt:
                print("interrupted; archive left:", os.path.exists(%r))
            """ % (source, archive, archive))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "interrupted; archive left: False")
        self.assertEqual(result.stderr, "")


class CallbacksAndLocks(TempDirTest):
    def test_a_rotator_closing_its_own_codec_during_pack_raises(self) -> None:
        source = self.sample()
        for method in ("close()", "unbind()", "bind()"):
            with self.subTest(method):
                result = run_python("""
                    import rotpack
                    class Meddling(rotpack.HostRotator):
                        def rotate_right(self, data, bits):
                            codec.%s
                            return super().rotate_right(data, bits)
                    codec = rotpack.Codec(rotator=Meddling())
                    with codec:
                        try:
                            codec.pack(%r, %r, "pw")
                            print("packed")
                        except rotpack.PackFailed as failed:
                            print(type(failed.__cause__).__name__, failed.__cause__)
                    """ % (method, source, self.path("a.rp")))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(), "CodecBusy the Codec is in a call")

    def test_two_codecs_bound_to_each_other_do_not_deadlock(self) -> None:
        source = self.sample()
        result = run_python("""
            import threading, rotpack
            first, second = rotpack.Codec(), rotpack.Codec()
            first.bind(rotator=second)
            second.bind(rotator=first)
            def work(codec, index):
                for round_number in range(20):
                    codec.pack(%r, %r + "/a%%d.rp" %% index, "pw")
            threads = [threading.Thread(target=work, args=(c, i), daemon=True)
                       for i, c in enumerate((first, second))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(60)
            print("deadlocked" if any(t.is_alive() for t in threads) else "done")
            if not any(t.is_alive() for t in threads):
                first.close(); second.close()
            """ % (source, self.dir), timeout=100)
        self.assertEqual(result.stdout.strip(), "done", result.stderr)


class TypedPackage(unittest.TestCase):
    def test_type_hints_ship_with_the_package(self) -> None:
        folder = os.path.dirname(rotpack.__file__)
        self.assertTrue(os.path.isfile(os.path.join(folder, "py.typed")))
        hints = rotpack.pack.__annotations__
        self.assertIn("return", hints)


if __name__ == "__main__":
    unittest.main()
