#!/usr/bin/env python3
"""End-to-end runs of the rotpack command-line tool.

Usage: rotpack_tool_test.py --rotpack PATH [--wine LOADER] [unittest arguments,
       e.g. a class name]

Every case runs the built tool as a user would, in a scratch folder of its
own. Cases that need the library's Pack and Unpack first check that they
work, and fail with a plain message when they do not.

With --wine, PATH is rotpack.exe and every run goes through Wine's loader:
absolute paths are handed over as Windows paths (Wine shows / as Z:\\), the
paths the tool prints are expected with backslashes, and its text output
with Windows line ends. A case that cannot be run there is skipped with its
reason (POSIX permissions, FIFOs, signals, links, a terminal).
"""

import argparse
import errno
import fcntl
import functools
import getpass
import itertools
import os
import pty
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

ROTPACK = None
# Wine's loader, when ROTPACK is the Windows build.
WINE = None

INVALID_ARCHIVE = re.compile(rb"Datei und/oder Passwort ung(?:\xc3\xbc|\xfc)ltig !!!")

SUCCESS = 0
DIFFERENCES = 1
USAGE = 2
INVALID = 3
PATH = 4
OMISSIONS = 5

_library_problem = None
_library_checked = False


def library_problem():
    """None when the library packs and unpacks; otherwise what went wrong."""
    global _library_problem, _library_checked
    if not _library_checked:
        _library_checked = True
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "probe.txt")
            with open(source, "wb") as out:
                out.write(b"probe")
            env = dict(os.environ, ROTPACK_PASSWORD="probe")
            archive = os.path.join(scratch, "probe.rp")
            target = os.path.join(scratch, "out")
            packed = subprocess.run(tool_command("pack", source, archive), env=env,
                                    capture_output=True)
            unpacked = subprocess.run(tool_command("unpack", archive, target), env=env,
                                      capture_output=True)
            restored = os.path.join(target, "probe.txt")
            if packed.returncode != 0 or unpacked.returncode != 0 or not os.path.exists(restored):
                _library_problem = (
                    "the library's Pack/Unpack do not work in this build yet "
                    f"(pack: {packed.returncode} {packed.stderr!r}; "
                    f"unpack: {unpacked.returncode} {unpacked.stderr!r})")
    return _library_problem


def needs_library(test):
    """Marks a case that needs Pack and Unpack: it fails, never skips, without them."""
    def checked(self, *args, **kwargs):
        problem = library_problem()
        if problem:
            self.fail(problem)
        return test(self, *args, **kwargs)
    checked.__name__ = test.__name__
    checked.__doc__ = test.__doc__
    return checked


def windows_path(path):
    """An absolute path as the Windows tool is given it: Wine shows / as Z:\\."""
    return "Z:" + path.replace("/", "\\")


def tool_command(*args):
    """The command line that runs the tool with args; absolute paths become
    Windows paths under Wine."""
    if WINE is None:
        return [ROTPACK, *args]
    return [WINE, ROTPACK, *(windows_path(a) if a.startswith("/") else a for a in args)]


def shown(path):
    """A path (bytes or text, '/' between folders) as the tool prints it: with
    backslashes on Windows. Member paths from an archive keep their '/'."""
    if WINE is None:
        return path
    return path.replace(b"/", b"\\") if isinstance(path, bytes) else path.replace("/", "\\")


def from_shown(path):
    """A path the tool printed, '/' between folders, as the test names it."""
    if WINE is None:
        return path
    if path.startswith("Z:"):
        path = path[2:]
    return path.replace("\\", "/")


def posix_only(reason):
    """Marks a case that cannot run against the Windows tool under Wine, and why."""
    def mark(test):
        @functools.wraps(test)
        def checked(self, *args, **kwargs):
            if WINE is not None:
                self.skipTest("Windows tool under Wine: " + reason)
            return test(self, *args, **kwargs)
        return checked
    return mark


def windows_only(reason):
    """Marks a case about the Windows tool alone."""
    def mark(test):
        @functools.wraps(test)
        def checked(self, *args, **kwargs):
            if WINE is None:
                self.skipTest("Windows tool only: " + reason)
            return test(self, *args, **kwargs)
        return checked
    return mark


def wine_temp_folder():
    """The temporary folder of Wine's prefix, where verify makes its own."""
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    folder = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "Temp")
    os.makedirs(folder, exist_ok=True)
    return folder


# Reasons shared by several cases.
NO_TERMINAL = "the tool asks on a Windows console, which Wine does not make of a pseudo-terminal"
NO_SIGNALS = "Wine turns no POSIX signal into the console's Ctrl-C event"
NO_FIFOS = "Windows has no FIFOs, and Wine shows a Unix FIFO as a file that blocks"
NO_LINKS = "Wine shows a Unix symbolic link as what it leads to"
UNIX_NAMES = "Wine shows a Unix name that Windows cannot hold under another name"


def same_file(source, copy):
    """Whether copy exists and holds what source holds, read in large pieces
    (a file of a gigabyte compares in well under a second)."""
    if not os.path.isfile(copy) or os.path.getsize(copy) != os.path.getsize(source):
        return False
    with open(source, "rb") as a, open(copy, "rb") as b:
        while True:
            left = a.read(1 << 22)
            if left != b.read(1 << 22):
                return False
            if not left:
                return True


def read_tree(root):
    """{relative path: bytes, or None for a folder} of everything below root."""
    tree = {}
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        for name in subfolders:
            tree[os.path.normpath(os.path.join(relative, name))] = None
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as data:
                tree[os.path.normpath(os.path.join(relative, name))] = data.read()
    return tree


class ToolCase(unittest.TestCase):
    """A scratch folder per case, and ways to run the tool in it."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="rotpack-tool-test-")
        # verify's private folders go here, so that a case can see them go.
        # Wine gives a Windows program its prefix's own temporary folder
        # whatever the environment says.
        self.tmp = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmp)
        if WINE is not None:
            self.tmp = wine_temp_folder()
        self.tmp_before = set(os.listdir(self.tmp))

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def temp_leftovers(self):
        """What the tool left in the temporary folder since the case began."""
        return sorted(name for name in set(os.listdir(self.tmp)) - self.tmp_before
                      if name.startswith("rotpack"))

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def make_tree(self, root, entries):
        """entries: {relative path: bytes, or None for a folder}."""
        os.makedirs(self.path(root), exist_ok=True)
        for relative, content in entries.items():
            full = self.path(root, relative)
            if content is None:
                os.makedirs(full, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "wb") as out:
                    out.write(content)
        return self.path(root)

    def env(self, password="correct horse", **extra):
        env = {k: v for k, v in os.environ.items() if k != "ROTPACK_PASSWORD"}
        # Under Wine TMPDIR would only move the wineserver's socket, and
        # every run would start a server of its own.
        if WINE is None:
            env["TMPDIR"] = self.tmp
        if password is not None:
            env["ROTPACK_PASSWORD"] = password
        env.update(extra)
        return env

    def run_tool(self, *args, password="correct horse", stdin=None, env=None, timeout=120,
                 binary=False):
        """binary: standard output carries data, not text, and is left as it came;
        otherwise Windows line ends become "\\n" (raw_stdout keeps them)."""
        for attempt in range(3):
            result = subprocess.run(
                tool_command(*args), cwd=self.scratch, capture_output=True, timeout=timeout,
                input=stdin, env=env if env is not None else self.env(password),
                # No controlling terminal: the tool cannot ask for a password.
                start_new_session=True)
            # Exit 1 is only verify's, and the tool never fails without a
            # word; under a loaded Wine a start now and then ends with 1 and
            # no output before the tool runs at all.
            if not (WINE is not None and result.returncode == 1 and not result.stdout
                    and not result.stderr and "verify" not in args):
                break
        result.raw_stdout = result.stdout
        if WINE is not None:
            result.stderr = result.stderr.replace(b"\r\n", b"\n")
            if not binary:
                result.stdout = result.stdout.replace(b"\r\n", b"\n")
        return result

    def popen_tool(self, *args, **kwargs):
        return subprocess.Popen(tool_command(*args), cwd=self.scratch, env=self.env(), **kwargs)

    def assertExit(self, result, code):
        self.assertEqual(result.returncode, code,
                         f"stdout: {result.stdout!r}\nstderr: {result.stderr!r}")

    def standard_tree(self):
        return self.make_tree("src", {
            "top.txt": b"top level\n",
            "empty.bin": b"",
            "docs/readme.md": b"# readme\n" * 100,
            "docs/deep/deeper/data.bin": bytes(range(256)) * 300,
            "docs/deep/empty-folder": None,
            "media/pic.raw": os.urandom(70000),
            "name with spaces.txt": b"spaces",
            "\u00fcml\u00e4ut.txt": "umlaut".encode(),
        })


class CliTest(ToolCase):
    """The command line itself, and the checks made before the library is called."""

    def test_help_lists_commands_password_sources_and_exit_codes(self):
        result = self.run_tool("--help")
        self.assertExit(result, SUCCESS)
        for text in (b"pack SOURCE ARCHIVE", b"unpack ARCHIVE [TARGET", b"verify ARCHIVE SOURCE",
                     b"--password-file", b"--password-stdin", b"ROTPACK_PASSWORD", b"--quiet",
                     b"--verbose", b"--force", b"Exit status"):
            self.assertIn(text, result.stdout)
        for code in range(7):
            self.assertRegex(result.stdout, rb"\n  %d  " % code)

    def test_each_command_has_its_own_help(self):
        for command, usage in (("pack", b"pack [OPTIONS] SOURCE ARCHIVE"),
                               ("unpack", b"unpack [OPTIONS] ARCHIVE [TARGET"),
                               ("verify", b"verify [OPTIONS] ARCHIVE SOURCE")):
            with self.subTest(command=command):
                result = self.run_tool(command, "--help")
                self.assertExit(result, SUCCESS)
                self.assertIn(usage, result.stdout)
                # Its own options; the shared blocks live in 'rotpack --help'.
                self.assertNotIn(b"Exit status", result.stdout)
                self.assertIn(b"rotpack --help", result.stdout)

    def test_version(self):
        result = self.run_tool("--version")
        self.assertExit(result, SUCCESS)
        self.assertRegex(result.stdout, rb"^rotpack \d+\.\d+\.\d+\n$")
        # Text for a person ends its lines as the system does.
        self.assertTrue(result.raw_stdout.endswith(b"\r\n" if WINE else b"\n"), result.raw_stdout)
        self.assertNotIn(b"\r", self.run_tool("--help").raw_stdout.replace(b"\r\n", b""))

    def test_usage_errors(self):
        cases = [
            ((), b"no command"),
            (("frobnicate", "a", "b"), b"unknown command 'frobnicate'"),
            (("pack", "only-one"), b"too few arguments"),
            (("pack", "a", "b", "c"), b"too many arguments"),
            (("pack", "--bogus", "a", "b"), b"unknown option '--bogus'"),
            (("pack", "--force", "a", "b"), b"--force belongs to unpack"),
            (("unpack", "-q", "-v", "a", "b"), b"exclude each other"),
            (("pack", "--password-file", "f", "--password-stdin", "a", "b"), b"exclude each other"),
            (("pack", "--password-file"), b"needs a FILE"),
            (("pack", "--jobs", "-1", "a", "b"), b"--jobs needs a number from 1 to 64"),
            (("pack", "-j65", "a", "b"), b"--jobs needs a number from 1 to 64"),
            (("unpack", "--jobs=two", "a", "b"), b"--jobs needs a number"),
            (("pack", "a", "b", "--jobs"), b"--jobs needs a number"),
            (("list", "-j", "2", "a"), b"--jobs belongs to pack, unpack and verify"),
            (("verify", "--no-sync", "a", "b"), b"--no-sync belongs to pack and unpack"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertExit(result, USAGE)
                self.assertIn(message, result.stderr)
                self.assertIn(b"usage:", result.stderr)

    def test_password_is_never_taken_on_the_command_line(self):
        self.make_tree("src", {"a": b"a"})
        for args in (("pack", "--password", "hunter2", "src", "out.rp"),
                     ("pack", "--password=hunter2", "src", "out.rp"),
                     ("unpack", "-p", "hunter2", "out.rp", "dst")):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertExit(result, USAGE)
                self.assertIn(b"never taken on the command line", result.stderr)
                self.assertFalse(os.path.exists(self.path("out.rp")))

    def test_missing_paths_are_named(self):
        self.make_tree("src", {"a": b"a"})
        with open(self.path("real.rp"), "wb") as out:
            out.write(b"x" * 64)
        cases = [
            (("pack", "nowhere", "out.rp"), b"nowhere: no such file or folder"),
            (("pack", "src", "no/such/folder/out.rp"), b"no/such/folder/out.rp: the folder"),
            (("pack", "src", "src"), b"src: is a folder"),
            (("unpack", "missing.rp", "dst"), b"missing.rp: no such archive"),
            (("unpack", "src", "dst"), b"src: is a folder, not an archive"),
            (("unpack", "real.rp", "no/such/parent/dst"), b"no/such/parent/dst: the folder above"),
            (("unpack", "real.rp", "real.rp"), b"real.rp: exists and is not a folder"),
            (("verify", "missing.rp", "src"), b"missing.rp: no such archive"),
            (("verify", "real.rp", "gone"), b"gone: no such file or folder"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertExit(result, PATH)
                self.assertIn(shown(message), result.stderr)
                self.assertFalse(os.path.exists(self.path("out.rp")))
                self.assertFalse(os.path.exists(self.path("dst")))

    def test_archive_that_would_overwrite_the_source_is_refused(self):
        self.make_tree("src", {"only.txt": b"precious"})
        result = self.run_tool("pack", "src/only.txt", "src/only.txt")
        self.assertExit(result, USAGE)
        self.assertIn(shown(b"src/only.txt") + b": is the source itself", result.stderr)
        with open(self.path("src/only.txt"), "rb") as data:
            self.assertEqual(data.read(), b"precious")

    def test_file_too_short_to_be_an_archive(self):
        for size in (0, 19):
            with self.subTest(size=size):
                with open(self.path("short.rp"), "wb") as out:
                    out.write(b"\x01" * size)
                result = self.run_tool("unpack", "short.rp", "dst")
                self.assertExit(result, INVALID)
                self.assertIn(b"short.rp: not an archive", result.stderr)
                self.assertFalse(os.path.exists(self.path("dst")))

    def test_unwritable_archive_location(self):
        self.make_tree("src", {"a": b"a"})
        # A folder where the archive should go cannot be written as a file
        # even by root.
        os.mkdir(self.path("taken.rp"))
        result = self.run_tool("pack", "src", "taken.rp")
        self.assertExit(result, PATH)
        self.assertIn(b"taken.rp: is a folder", result.stderr)

    @needs_library
    def test_archive_to_a_device_has_no_size_to_show(self):
        """A device's size cannot be had: the summary shows none, never a false one.
        The device is written to as it stands: nothing is made beside it."""
        self.make_tree("src", {"a": b"a"})
        device = os.devnull if WINE is None else "NUL"
        result = self.run_tool("pack", "src", device)
        self.assertExit(result, SUCCESS)
        self.assertIn(b"into " + device.encode() + b"\n", result.stdout.replace(b"\r\n", b"\n"))
        self.assertEqual([n for n in os.listdir(self.scratch) if n.endswith(".tmp")], [])


class PasswordsTest(ToolCase):
    """Every password source, and refusals."""

    def pack_then_unpack(self, pack_args, unpack_args, pack_kwargs, unpack_kwargs):
        tree = self.make_tree("src", {"a.txt": b"alpha", "sub/b.txt": b"beta"})
        packed = self.run_tool(*pack_args, "src", "out.rp", **pack_kwargs)
        self.assertExit(packed, SUCCESS)
        unpacked = self.run_tool(*unpack_args, "out.rp", "dst", **unpack_kwargs)
        self.assertExit(unpacked, SUCCESS)
        self.assertEqual(read_tree(self.path("dst")), read_tree(tree))

    @needs_library
    def test_password_from_the_environment(self):
        self.pack_then_unpack(["pack"], ["unpack"], {"password": "from env"},
                              {"password": "from env"})

    @needs_library
    def test_password_file_uses_its_first_line_only(self):
        with open(self.path("pw.txt"), "wb") as out:
            out.write(b"first line\r\nsecond line\n")
        with open(self.path("pw2.txt"), "wb") as out:
            out.write(b"first line")
        # The file wins over the environment.
        self.pack_then_unpack(["pack", "--password-file", "pw.txt"],
                              ["unpack", "--password-file=pw2.txt"],
                              {"password": "not this"}, {"password": None})

    @needs_library
    def test_password_files_with_a_byte_order_mark_are_text(self):
        """PowerShell writes UTF-16 with a mark; editors may write UTF-8 with one."""
        self.make_tree("src", {"a.txt": b"alpha"})
        # Characters of two, three and four UTF-8 bytes (a surrogate pair).
        secret = "s\u00e9cret \u20ac\U0001f600"
        self.assertExit(self.run_tool("pack", "src", "out.rp", password=secret), SUCCESS)
        cases = [
            ("utf-16-le", b"\xff\xfe" + (secret + "\r\n").encode("utf-16-le"), SUCCESS),
            ("utf-16-be", b"\xfe\xff" + (secret + "\n").encode("utf-16-be"), SUCCESS),
            ("utf-8 mark", b"\xef\xbb\xbf" + (secret + "\n").encode(), SUCCESS),
            # Once cut at the first zero byte, these two were the same password.
            ("another utf-16", b"\xff\xfe" + "sunshine\r\n".encode("utf-16-le"), INVALID),
            ("broken utf-16", b"\xff\xfe\x00\xd8a\x00", USAGE),
            ("lone low surrogate", b"\xff\xfes\x00\x00\xdc", USAGE),
        ]
        for name, content, code in cases:
            with self.subTest(name=name):
                with open(self.path("pw"), "wb") as out:
                    out.write(content)
                shutil.rmtree(self.path("dst"), ignore_errors=True)
                result = self.run_tool("unpack", "--password-file", "pw", "out.rp", "dst",
                                       password=None)
                self.assertExit(result, code)

    @needs_library
    def test_ansi_password_opens_archives_of_windows_hosts(self):
        """Windows hosts hand the library Windows-1252 bytes for the same text."""
        self.make_tree("src", {"a.txt": b"alpha"})
        # The bytes the code page leaves undefined are the C1 controls of the
        # same number, as Windows converts them.
        cases = [("s\u00e9cret \u20ac", b"s\xe9cret \x80"), ("plain", b"plain"),
                 ("gap\u0081\u008d\u008f\u0090\u009d", b"gap\x81\x8d\x8f\x90\x9d")]
        for text, ansi in cases:
            with self.subTest(text=text):
                self.assertExit(self.run_tool("pack", "--password-ansi", "src", "out.rp",
                                              password=text), SUCCESS)
                with open(self.path("pw"), "wb") as out:
                    out.write(ansi)
                shutil.rmtree(self.path("dst"), ignore_errors=True)
                self.assertExit(self.run_tool("unpack", "--password-file", "pw", "out.rp", "dst",
                                              password=None), SUCCESS)
        result = self.run_tool("pack", "--password-ansi", "src", "x.rp", password="\u0101")
        self.assertExit(result, USAGE)
        self.assertIn(b"the single-byte code page lacks", result.stderr)

    @needs_library
    def test_password_from_standard_input(self):
        self.pack_then_unpack(["pack", "--password-stdin"], ["unpack", "--password-stdin"],
                              {"stdin": b"piped\nignored\n", "password": None},
                              {"stdin": b"piped", "password": "not this"})

    @needs_library
    def test_sources_are_one_password(self):
        """The same password from any source opens the archive."""
        with open(self.path("pw.txt"), "wb") as out:
            out.write(b"shared\n")
        tree = self.make_tree("src", {"a.txt": b"alpha"})
        self.assertExit(self.run_tool("pack", "--password-stdin", "src", "out.rp",
                                      stdin=b"shared\n", password=None), SUCCESS)
        self.assertExit(self.run_tool("verify", "--password-file", "pw.txt", "out.rp", "src",
                                      password=None), SUCCESS)
        self.assertExit(self.run_tool("verify", "out.rp", "src", password="shared"), SUCCESS)
        self.assertTrue(os.path.isdir(tree))

    def test_empty_password_is_refused_from_every_source(self):
        self.make_tree("src", {"a.txt": b"alpha"})
        with open(self.path("empty.txt"), "wb") as out:
            out.write(b"\n")
        cases = [
            ({"password": ""}, (), b"ROTPACK_PASSWORD is empty"),
            ({"password": None, "stdin": b"\n"}, ("--password-stdin",), b"standard input is empty"),
            ({"password": None, "stdin": b""}, ("--password-stdin",), b"standard input is empty"),
            ({"password": None}, ("--password-file", "empty.txt"), b"empty.txt is empty"),
        ]
        for kwargs, options, message in cases:
            with self.subTest(options=options, kwargs=kwargs):
                result = self.run_tool("pack", *options, "src", "out.rp", **kwargs)
                self.assertExit(result, USAGE)
                self.assertIn(message, result.stderr)
                self.assertIn(b"empty password is refused", result.stderr)
                self.assertFalse(os.path.exists(self.path("out.rp")))

    def test_no_password_and_no_terminal(self):
        self.make_tree("src", {"a.txt": b"alpha"})
        result = self.run_tool("pack", "src", "out.rp", password=None)
        self.assertExit(result, USAGE)
        self.assertIn(b"no terminal to ask on", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.rp")))

    def run_with_prompts(self, args, answers):
        """Runs the tool on a new pseudo-terminal, typing each answer after a prompt."""
        return run_on_terminal(args, self.scratch, self.env(password=None), answers)

    @posix_only(NO_TERMINAL)
    @needs_library
    def test_terminal_prompt_asks_twice_for_pack_without_echo(self):
        tree = self.make_tree("src", {"a.txt": b"alpha"})
        code, output = self.run_with_prompts(["pack", "src", "out.rp"],
                                             [b"typed secret\n", b"typed secret\n"])
        self.assertEqual(code, SUCCESS, output)
        self.assertIn(b"Password for the new archive out.rp: ", output)
        self.assertIn(b"Password again: ", output)
        self.assertNotIn(b"typed secret", output)
        code, output = self.run_with_prompts(["unpack", "out.rp", "dst"], [b"typed secret\n"])
        self.assertEqual(code, SUCCESS, output)
        self.assertEqual(output.count(b"Password"), 1)
        self.assertNotIn(b"typed secret", output)
        self.assertEqual(read_tree(self.path("dst")), read_tree(tree))

    @posix_only(NO_TERMINAL)
    def test_mismatched_passwords_at_the_prompt(self):
        """A mistyped confirmation asks again, three times at most."""
        self.make_tree("src", {"a.txt": b"alpha"})
        code, output = self.run_with_prompts(["pack", "src", "out.rp"],
                                             [b"one\n", b"two\n"] * 3)
        self.assertEqual(code, USAGE, output)
        self.assertEqual(output.count(b"the two passwords typed differ; type it again"), 2)
        self.assertIn(b"the passwords typed differ, 3 times", output)
        self.assertFalse(os.path.exists(self.path("out.rp")))

    @posix_only(NO_TERMINAL)
    @needs_library
    def test_mismatch_then_match_at_the_prompt_packs(self):
        tree = self.make_tree("src", {"a.txt": b"alpha"})
        code, output = self.run_with_prompts(["pack", "src", "out.rp"],
                                             [b"one\n", b"two\n", b"three\n", b"three\n"])
        self.assertEqual(code, SUCCESS, output)
        code, output = self.run_with_prompts(["unpack", "out.rp", "dst"], [b"three\n"])
        self.assertEqual(code, SUCCESS, output)
        self.assertEqual(read_tree(self.path("dst")), read_tree(tree))

    @posix_only(NO_TERMINAL)
    def test_empty_password_at_the_prompt(self):
        """An empty answer is asked again, three times at most."""
        self.make_tree("src", {"a.txt": b"alpha"})
        code, output = self.run_with_prompts(["pack", "src", "out.rp"], [b"\n"] * 3)
        self.assertEqual(code, USAGE, output)
        self.assertEqual(output.count(b"an empty password is refused; type one"), 2)
        self.assertIn(b"the password from the terminal is empty", output)
        self.assertFalse(os.path.exists(self.path("out.rp")))

    @posix_only(NO_TERMINAL)
    @needs_library
    def test_prompt_names_the_archive_and_asks_again_after_an_empty_answer(self):
        tree = self.make_tree("src", {"a.txt": b"alpha"})
        code, output = self.run_with_prompts(["pack", "src", "out.rp"],
                                             [b"\n", b"typed\n", b"typed\n"])
        self.assertEqual(code, SUCCESS, output)
        self.assertIn(b"Password for the new archive out.rp: ", output)
        self.assertIn(b"an empty password is refused; type one", output)
        for args, prompt in ((["unpack", "out.rp", "dst"], b"Password to unpack out.rp: "),
                             (["list", "out.rp"], b"Password to list out.rp: "),
                             (["test", "out.rp"], b"Password to test out.rp: "),
                             (["verify", "out.rp", "src"], b"Password to verify out.rp: ")):
            with self.subTest(args=args):
                code, output = self.run_with_prompts(args, [b"typed\n"])
                self.assertEqual(code, SUCCESS, output)
                self.assertIn(prompt, output)
        self.assertEqual(read_tree(self.path("dst")), read_tree(tree))

    def test_unreadable_password_file_is_an_unusable_password(self):
        self.make_tree("src", {"a.txt": b"alpha"})
        result = self.run_tool("pack", "--password-file", "nofile", "src", "out.rp")
        self.assertExit(result, USAGE)
        self.assertIn(b"nofile: the password file cannot be read: No such file or directory"
                      if WINE is None else b"nofile: the password file cannot be read: ",
                      result.stderr)
        self.assertFalse(os.path.exists(self.path("out.rp")))

    @posix_only(NO_TERMINAL)
    def test_interrupt_at_the_prompt_gives_the_echo_back(self):
        self.make_tree("src", {"a.txt": b"alpha"})
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.scratch)
            os.execve(ROTPACK, [ROTPACK, "pack", "src", "out.rp"], self.env(password=None))
        try:
            read_until(fd, b"out.rp: ")
            self.assertFalse(termios.tcgetattr(fd)[3] & termios.ECHO)
            os.kill(pid, signal.SIGINT)
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 130)
            self.assertTrue(termios.tcgetattr(fd)[3] & termios.ECHO)
        finally:
            os.close(fd)
        self.assertFalse(os.path.exists(self.path("out.rp")))


class RoundTripsTest(ToolCase):
    """pack, unpack and verify together."""

    @needs_library
    def test_tree_round_trip(self):
        tree = self.standard_tree()
        packed = self.run_tool("pack", "src", "out.rp")
        self.assertExit(packed, SUCCESS)
        self.assertIn(b"packed 7 files", packed.stdout)
        self.assertEqual(packed.stderr, b"")
        self.assertExit(self.run_tool("verify", "out.rp", "src"), SUCCESS)
        unpacked = self.run_tool("unpack", "out.rp", "dst")
        self.assertExit(unpacked, SUCCESS)
        self.assertIn(b"unpacked 7 files", unpacked.stdout)
        self.assertEqual(read_tree(self.path("dst")), read_tree(tree))

    @needs_library
    def test_single_file_lands_in_the_target_under_its_name(self):
        self.make_tree("src", {"inner/solo.bin": os.urandom(5000)})
        self.assertExit(self.run_tool("pack", "src/inner/solo.bin", "solo.rp"), SUCCESS)
        self.assertExit(self.run_tool("verify", "solo.rp", "src/inner/solo.bin"), SUCCESS)
        self.assertExit(self.run_tool("unpack", "solo.rp", "dst"), SUCCESS)
        self.assertEqual(read_tree(self.path("dst")),
                         {"solo.bin": read_tree(self.path("src/inner"))["solo.bin"]})

    @needs_library
    def test_source_given_with_a_trailing_slash_packs_the_same_tree(self):
        tree = self.standard_tree()
        self.assertExit(self.run_tool("pack", "src/", "out.rp"), SUCCESS)
        self.assertExit(self.run_tool("unpack", "out.rp", "dst/"), SUCCESS)
        self.assertEqual(read_tree(self.path("dst")), read_tree(tree))

    @needs_library
    def test_unpack_into_a_folder_that_holds_files_needs_force(self):
        self.make_tree("src", {"a.txt": b"new a", "b.txt": b"new b"})
        self.make_tree("dst", {"a.txt": b"old a", "keep.txt": b"keep"})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        refused = self.run_tool("unpack", "out.rp", "dst")
        self.assertExit(refused, USAGE)
        self.assertIn(b"dst: the folder already holds files", refused.stderr)
        self.assertIn(b"--force", refused.stderr)
        self.assertEqual(read_tree(self.path("dst")), {"a.txt": b"old a", "keep.txt": b"keep"})
        forced = self.run_tool("unpack", "--force", "out.rp", "dst")
        self.assertExit(forced, SUCCESS)
        self.assertEqual(read_tree(self.path("dst")),
                         {"a.txt": b"new a", "b.txt": b"new b", "keep.txt": b"keep"})

    @needs_library
    def test_unpack_into_an_existing_empty_folder_needs_no_force(self):
        self.make_tree("src", {"a.txt": b"a"})
        os.mkdir(self.path("dst"))
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        self.assertExit(self.run_tool("unpack", "out.rp", "dst"), SUCCESS)
        self.assertEqual(read_tree(self.path("dst")), {"a.txt": b"a"})

    @needs_library
    def test_wrong_password(self):
        self.standard_tree()
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        for command, target in (("unpack", "dst"), ("verify", "src")):
            with self.subTest(command=command):
                result = self.run_tool(command, "out.rp", target, password="wrong")
                self.assertExit(result, INVALID)
                # The tool's own report, once, with its reason; never the
                # library's message box text.
                self.assertEqual(len(INVALID_ARCHIVE.findall(result.stderr)), 0, result.stderr)
                self.assertIn(b"the header does not match", result.stderr)
                tool_lines = [line for line in result.stderr.splitlines()
                              if line.startswith(b"rotpack:")]
                self.assertEqual(len(tool_lines), 1, result.stderr)
                self.assertIn(b"out.rp: wrong password or damaged archive", tool_lines[0])
        # The folder unpack made is gone again; verify left nothing either.
        self.assertFalse(os.path.exists(self.path("dst")))
        self.assertEqual(self.temp_leftovers(), [])

    @needs_library
    def test_wrong_password_leaves_an_existing_target_alone(self):
        self.make_tree("src", {"a.txt": b"a"})
        os.mkdir(self.path("dst"))
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        result = self.run_tool("unpack", "out.rp", "dst", password="wrong")
        self.assertExit(result, INVALID)
        self.assertIn(b"nothing was unpacked into dst", result.stderr)
        self.assertTrue(os.path.isdir(self.path("dst")))

    @needs_library
    def test_damaged_archive_keeps_what_came_before_and_says_so(self):
        # Files of the root come first in an archive, then those of folder 1.
        self.make_tree("src", {"first.txt": b"complete\n", "later/big.bin": os.urandom(200000)})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        size = os.path.getsize(self.path("out.rp"))
        os.truncate(self.path("out.rp"), size // 2)
        result = self.run_tool("unpack", "out.rp", "dst")
        self.assertExit(result, INVALID)
        self.assertIn(b"out.rp: wrong password or damaged archive (the archive ends inside ",
                      result.stderr)
        self.assertIn(b"the 1 file unpacked before the damaged part stays in dst, and " +
                      shown(b"dst/later/big.bin") + b" (", result.stderr)
        self.assertIn(b" of 200000 bytes) stays incomplete", result.stderr)
        with open(self.path("dst/first.txt"), "rb") as data:
            self.assertEqual(data.read(), b"complete\n")
        self.assertLess(os.path.getsize(self.path("dst/later/big.bin")), 200000)

    @needs_library
    def test_verbose_names_what_is_packed_and_unpacked(self):
        self.standard_tree()
        packed = self.run_tool("pack", "--verbose", "src", "out.rp")
        self.assertExit(packed, SUCCESS)
        names = packed.stdout.decode().splitlines()
        # Paths on the disk, below the source: backslashes on Windows, a folder
        # with the separator after it.
        for name in ("docs/", "docs/deep/empty-folder/", "top.txt", "empty.bin",
                     "docs/deep/deeper/data.bin", "media/pic.raw", "\u00fcml\u00e4ut.txt"):
            self.assertIn(shown(name), names)
        # Folders first, as the archive holds them; then the root's files
        # before any folder's.
        self.assertLess(names.index(shown("media/")), names.index("top.txt"))
        self.assertLess(names.index("top.txt"), names.index(shown("docs/readme.md")))
        unpacked = self.run_tool("unpack", "-v", "out.rp", "dst")
        self.assertExit(unpacked, SUCCESS)
        unpacked_names = unpacked.stdout.decode().splitlines()
        self.assertEqual(sorted(n for n in unpacked_names if not n.startswith("unpacked ")),
                         sorted(n for n in names if not n.startswith("packed ")))

    @needs_library
    def test_quiet_says_nothing_on_success(self):
        self.standard_tree()
        for args in (("pack", "-q", "src", "out.rp"), ("unpack", "--quiet", "out.rp", "dst"),
                     ("verify", "-q", "out.rp", "src")):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertExit(result, SUCCESS)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, b"")

    @needs_library
    def test_archive_inside_its_own_source(self):
        tree = self.standard_tree()
        expected = read_tree(tree)
        for attempt in ("new", "replaced"):
            with self.subTest(attempt=attempt):
                self.assertExit(self.run_tool("pack", "src", "src/self.rp"), SUCCESS)
                self.assertExit(self.run_tool("verify", "src/self.rp", "src"), SUCCESS)
        shutil.rmtree(self.path("dst"), ignore_errors=True)
        self.assertExit(self.run_tool("unpack", "src/self.rp", "dst"), SUCCESS)
        self.assertEqual(read_tree(self.path("dst")), expected)

    @needs_library
    def temporary_files(self):
        return [name for name in os.listdir(self.scratch) if name.endswith(".tmp")]

    def bytes_being_written(self, process):
        """The size of the largest file in the scratch folder that process
        holds open for writing: named or not (an unnamed file is found
        through /proc), or, without /proc, of the temporary files."""
        fds = "/proc/%d/fd" % process.pid
        if WINE is not None or not os.path.isdir(fds):
            return max([os.path.getsize(self.path(name)) for name in self.temporary_files()
                        if os.path.exists(self.path(name))], default=0)
        largest = 0
        try:
            for fd in os.listdir(fds):
                target = os.readlink(os.path.join(fds, fd))
                with open("/proc/%d/fdinfo/%s" % (process.pid, fd)) as info:
                    flags = int(info.read().split("flags:")[1].split()[0], 8)
                if (target.startswith(os.path.realpath(self.scratch))
                        and flags & (os.O_WRONLY | os.O_RDWR)):
                    largest = max(largest, os.stat(os.path.join(fds, fd)).st_size)
        except (OSError, IndexError, ValueError):
            pass  # it closed the file, or ended, while it was looked at
        return largest

    @needs_library
    def test_no_sync_packs_and_unpacks_the_same(self):
        """--no-sync leaves the syncs to the system; what is written is the same."""
        tree = {"a.txt": b"a", "sub/b.bin": os.urandom(100000)}
        root = self.make_tree("src", tree)
        self.assertExit(self.run_tool("pack", "-q", "src", "synced.rp"), SUCCESS)
        self.assertExit(self.run_tool("pack", "-q", "--no-sync", "src", "unsynced.rp"), SUCCESS)
        for name in ("synced.rp", "unsynced.rp"):
            self.assertExit(self.run_tool("unpack", "-q", "--no-sync", name, "out-" + name),
                            SUCCESS)
            self.assertEqual(read_tree(self.path("out-" + name)), read_tree(root))

    @needs_library
    def test_killed_pack_leaves_nothing_behind(self):
        """A pack killed while it writes leaves nothing of its own: on Linux
        the archive is unnamed until whole; on Windows its temporary file
        names the archive, and the next pack of that archive removes it."""
        self.make_tree("src", {})
        with open(self.path("src/large.bin"), "wb") as out:
            out.truncate(3 * 1024 ** 3)  # sparse: quick to read, never on disk
        self.make_tree("small", {"a.txt": b"a"})
        before = set(os.listdir(self.scratch))
        for old in (None, b"the old archive"):
            with self.subTest(old=old):
                if old is not None:
                    with open(self.path("out.rp"), "wb") as out:
                        out.write(old)
                process = self.popen_tool("pack", "-q", "src", "out.rp",
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 60
                while (time.monotonic() < deadline and process.poll() is None
                       and self.bytes_being_written(process) < 1 << 20):
                    time.sleep(0.01)
                self.assertIsNone(process.poll(), "the pack ended before it was killed")
                process.kill()
                process.wait()
                left = sorted(set(os.listdir(self.scratch)) - before - {"out.rp"})
                if old is None:
                    self.assertFalse(os.path.exists(self.path("out.rp")))
                else:
                    with open(self.path("out.rp"), "rb") as data:
                        self.assertEqual(data.read(), old)
                if WINE is None:
                    self.assertEqual(left, [])
                    continue
                self.assertEqual(len(left), 1, left)
                self.assertRegex(left[0], r"^\.out\.rp\.rotpack-[0-9a-f]{8}\.tmp$")
                # The next pack of that archive removes it; another's stays.
                self.assertExit(self.run_tool("pack", "-q", "small", "other.rp"), SUCCESS)
                self.assertIn(left[0], os.listdir(self.scratch))
                self.assertExit(self.run_tool("pack", "-q", "small", "out.rp"), SUCCESS)
                self.assertEqual(sorted(set(os.listdir(self.scratch)) - before
                                        - {"out.rp", "other.rp"}), [])
                os.remove(self.path("out.rp"))
                os.remove(self.path("other.rp"))

    @posix_only(NO_SIGNALS)
    def test_interrupted_pack_leaves_no_archive(self):
        """No new archive, and an old one stays as it was; nothing temporary."""
        self.make_tree("src", {})
        with open(self.path("src/large.bin"), "wb") as out:
            out.truncate(3 * 1024 ** 3)  # sparse: quick to read, never on disk
        for old in (None, b"the old archive"):
            with self.subTest(old=old):
                if old is not None:
                    with open(self.path("out.rp"), "wb") as out:
                        out.write(old)
                process = self.popen_tool("pack", "-q", "src", "out.rp", stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE)
                deadline = time.monotonic() + 60
                while (time.monotonic() < deadline and process.poll() is None
                       and self.bytes_being_written(process) <= 1 << 20):
                    time.sleep(0.01)
                process.send_signal(signal.SIGINT)
                _, stderr = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 130, stderr)
                self.assertEqual(stderr, b"rotpack: interrupted\n")
                self.assertEqual(self.temporary_files(), [])
                if old is None:
                    self.assertFalse(os.path.exists(self.path("out.rp")))
                else:
                    with open(self.path("out.rp"), "rb") as data:
                        self.assertEqual(data.read(), old)

    @needs_library
    def test_output_reader_gone_does_not_cut_the_work_short(self):
        tree = self.standard_tree()
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            # Every name --verbose writes meets a closed pipe.
            packed = subprocess.run(tool_command("pack", "-v", "src", "out.rp"), cwd=self.scratch,
                                    env=self.env(), stdout=write_end, stderr=subprocess.PIPE,
                                    timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual(packed.returncode, SUCCESS, packed.stderr)
        self.assertExit(self.run_tool("unpack", "out.rp", "dst"), SUCCESS)
        self.assertEqual(read_tree(self.path("dst")), read_tree(tree))


class OmissionsTest(ToolCase):
    """What the library leaves out is reported, and only that."""

    def pack_with_omissions(self):
        result = self.run_tool("pack", "src", "out.rp")
        self.assertExit(result, OMISSIONS)
        return result

    def verify_missing(self):
        """The paths verify finds missing from the archive: what really was left out."""
        result = self.run_tool("verify", "out.rp", "src")
        self.assertExit(result, DIFFERENCES)
        missing = set()
        for line in result.stdout.decode().splitlines():
            match = re.match(r"missing (\S+)", line)
            if match:
                missing.add(from_shown(match.group(1)))
        return missing

    @posix_only(NO_FIFOS + "; and it holds the file with flock, which Windows programs do not see")
    @needs_library
    def test_special_file_and_held_file(self):
        self.make_tree("src", {"plain.txt": b"plain", "held.txt": b"held"})
        os.mkfifo(self.path("src/pipe"))
        with open(self.path("src/held.txt"), "rb") as held:
            # The library opens files only when no one else holds them.
            fcntl.flock(held, fcntl.LOCK_EX)
            result = self.pack_with_omissions()
            self.assertIn(b"src/pipe: left out: it cannot be read: not a regular file",
                          result.stderr)
            self.assertIn(b"src/held.txt: left out: it cannot be read: held open by another "
                          b"program", result.stderr)
            self.assertIn(b"2 entries were left out of out.rp", result.stderr)
            self.assertIn(b"packed 1 file", result.stdout)
        self.assertEqual(self.verify_missing(), {"src/pipe", "src/held.txt"})

    @needs_library
    def test_paths_too_long_for_the_library(self):
        # The library runs inside the source and opens "./" and the path
        # within it; around its 259-byte limit:
        prefix = len("./")
        self.make_tree("src", {})
        names = {}
        for length in (257, 258, 259, 260, 261):
            # Names stop at 255 bytes here: the files lie one folder down.
            name = "a" * 50 + "/" + f"f{length}-".ljust(length - prefix - 51, "x")
            names[length] = "src/" + name
            self.make_tree("src", {name: b"data"})
        # A folder is listed only when its path, a separator and "*" fit.
        deep = "d" * 100 + "/" + "e" * 100
        for length in (257, 258):
            folder = deep + "/" + "g".ljust(length - prefix - len(deep) - 1, "g")
            self.make_tree("src", {folder + "/in.txt": b"in"})
            names["folder%d" % length] = "src/" + folder
        # Where the source lies makes no difference.
        for source in ("src", self.path("src")):
            with self.subTest(source=source):
                result = self.run_tool("pack", source, "out.rp")
                self.assertExit(result, OMISSIONS)
                left_out = {os.path.relpath(self.path(from_shown(p.decode())), self.scratch)
                            for p in re.findall(rb"warning: (\S+): left out", result.stderr)}
                self.assertEqual(left_out, {names[260], names[261], names["folder258"],
                                            names["folder257"] + "/in.txt"})
                self.assertEqual(self.verify_missing(), left_out)

    @needs_library
    def test_file_of_4_gib_is_left_out(self):
        self.make_tree("src", {"small.txt": b"small"})
        for name, size in (("under.bin", 4 * 1024 ** 3 - 1), ("huge.bin", 4 * 1024 ** 3)):
            with open(self.path("src", name), "wb") as out:
                out.truncate(size)  # sparse
        # The library would read the file under 4 GiB; give it only the other.
        os.remove(self.path("src/under.bin"))
        result = self.pack_with_omissions()
        self.assertIn(shown(b"src/huge.bin") + b": left out: it is 4 GiB or larger", result.stderr)
        self.assertEqual(self.verify_missing(), {"src/huge.bin"})

    @needs_library
    def test_names_unpacking_would_refuse(self):
        self.make_tree("src", {"fine.txt": b"fine", "bad:name.txt": b"bad",
                               "co:lon/inside.txt": b"inside"})
        result = self.pack_with_omissions()
        self.assertIn(shown(b"src/bad:name.txt") + b": left out: the name cannot go into an "
                      b"archive: it holds a ':'", result.stderr)
        self.assertIn(shown(b"src/co:lon") + b": left out: the name cannot go into an archive",
                      result.stderr)
        self.assertIn(b"nothing in the folder is packed", result.stderr)
        self.assertEqual(self.verify_missing(), {"src/bad:name.txt", "src/co:lon"})
        self.assertExit(self.run_tool("unpack", "out.rp", "dst"), SUCCESS)
        self.assertEqual(read_tree(self.path("dst")), {"fine.txt": b"fine"})
        single = self.run_tool("pack", "src/bad:name.txt", "single.rp")
        self.assertExit(single, PATH)
        self.assertIn(shown(b"src/bad:name.txt") + b": cannot be packed: the name cannot go into "
                      b"an archive", single.stderr)
        self.assertFalse(os.path.exists(self.path("single.rp")))

    @posix_only(UNIX_NAMES)
    @needs_library
    def test_backslash_in_a_name(self):
        self.make_tree("src", {"fine.txt": b"fine", "back\\slash.txt": b"bs"})
        result = self.pack_with_omissions()
        self.assertIn(b"back\\slash.txt: left out: the name cannot go into an archive: it holds "
                      b"a backslash", result.stderr)
        self.assertExit(self.run_tool("unpack", "out.rp", "dst"), SUCCESS)
        self.assertEqual(read_tree(self.path("dst")), {"fine.txt": b"fine"})

    @posix_only(NO_LINKS)
    @needs_library
    def test_link_loops_are_left_out_and_verify_stays_bounded(self):
        """A link to "/" or to a folder above leads back into the walk."""
        self.make_tree("src", {"a/f.txt": b"f"})
        os.symlink("..", self.path("src/a/up"))
        os.symlink("/", self.path("src/root"))
        result = self.run_tool("pack", "src", "out.rp", timeout=60)
        self.assertExit(result, OMISSIONS)
        self.assertIn(b"src/a/up: left out: link loop", result.stderr)
        self.assertIn(b"src/root: left out: link loop", result.stderr)
        result = self.run_tool("verify", "out.rp", "src", timeout=60)
        self.assertExit(result, DIFFERENCES)
        self.assertEqual(sorted(result.stdout.splitlines()[:2]), [
            b"missing src/a/up (link loop: a link back into a folder above it)",
            b"missing src/root (link loop: a link back into a folder above it)"])
        self.assertExit(self.run_tool("unpack", "out.rp", "dst"), SUCCESS)
        self.assertEqual(read_tree(self.path("dst")), {"a": None, "a/f.txt": b"f"})

    @posix_only(NO_FIFOS)
    def test_unreadable_single_file_is_an_error(self):
        self.make_tree("src", {})
        os.mkfifo(self.path("src/pipe"))
        result = self.run_tool("pack", "src/pipe", "out.rp")
        self.assertExit(result, PATH)
        self.assertIn(b"src/pipe: not a regular file", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.rp")))

    @posix_only("65536 folders take minutes under Wine; the walk's limit does not depend on "
                "the system, and the Linux run checks it")
    def test_too_many_folders(self):
        root = self.make_tree("src", {})
        for i in range(256):
            outer = os.path.join(root, "%02x" % i)
            os.mkdir(outer)
            for j in range(256):
                os.mkdir(os.path.join(outer, "%02x" % j))
        # 256 + 65536 folders.
        result = self.run_tool("pack", "src", "out.rp")
        self.assertExit(result, PATH)
        self.assertIn(b"src: holds more than 65535 folders", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.rp")))


class VerifyTest(ToolCase):
    """verify finds every kind of difference, and cleans up after itself."""

    def setUp(self):
        super().setUp()
        if library_problem():
            return
        self.standard_tree()
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)

    def differences(self, expected_code=DIFFERENCES):
        result = self.run_tool("verify", "out.rp", "src")
        self.assertExit(result, expected_code)
        self.assertEqual(self.temp_leftovers(), [], "verify left its temporary folder")
        return [line for line in result.stdout.decode().splitlines()
                if not line.startswith("out.rp: ")]

    @needs_library
    def test_unchanged_source_matches(self):
        result = self.run_tool("verify", "out.rp", "src")
        self.assertExit(result, SUCCESS)
        self.assertIn(b"out.rp: matches src: 7 files", result.stdout)
        self.assertEqual(self.temp_leftovers(), [])

    @needs_library
    def test_changed_byte(self):
        path = self.path("src/docs/deep/deeper/data.bin")
        with open(path, "r+b") as data:
            data.seek(40000)
            byte = data.read(1)
            data.seek(40000)
            data.write(bytes([byte[0] ^ 0x01]))
        self.assertEqual(self.differences(),
                         [shown("changed src/docs/deep/deeper/data.bin") +
                          " (the bytes differ from byte 40000 on)"])

    @needs_library
    def test_changed_size(self):
        with open(self.path("src/top.txt"), "ab") as data:
            data.write(b"more")
        self.assertEqual(self.differences(),
                         [shown("changed src/top.txt (14 bytes in the source, 10 in the archive)")])

    @needs_library
    def test_missing_and_extra(self):
        os.remove(self.path("src/media/pic.raw"))  # in the archive only
        with open(self.path("src/docs/new.txt"), "wb") as out:  # in the source only
            out.write(b"new")
        os.mkdir(self.path("src/newfolder"))
        os.rmdir(self.path("src/docs/deep/empty-folder"))
        self.assertEqual(sorted(self.differences()), sorted([
            shown("extra src/media/pic.raw"),
            shown("extra src/docs/deep/empty-folder (a folder with 0 files)"),
            shown("missing src/docs/new.txt"),
            shown("missing src/newfolder (a folder with 0 files)"),
        ]))

    @needs_library
    def test_file_turned_folder(self):
        os.remove(self.path("src/top.txt"))
        os.mkdir(self.path("src/top.txt"))
        self.assertEqual(self.differences(),
                         [shown("kind src/top.txt") +
                          " (a folder in the source, a file in the archive)"])

    @needs_library
    def test_damage_inside_file_data_is_caught(self):
        # The archive has no checksum: a flipped bit in a file's data unpacks
        # without complaint, and only the comparison sees it.
        size = os.path.getsize(self.path("out.rp"))
        with open(self.path("out.rp"), "r+b") as data:
            data.seek(size - 1000)
            byte = data.read(1)
            data.seek(size - 1000)
            data.write(bytes([byte[0] ^ 0xFF]))
        found = self.differences()
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith(shown("changed src/")), found)

    @needs_library
    def test_single_file_against_a_tree(self):
        self.assertExit(self.run_tool("pack", "src/top.txt", "one.rp"), SUCCESS)
        self.assertExit(self.run_tool("verify", "one.rp", "src/top.txt"), SUCCESS)
        result = self.run_tool("verify", "one.rp", "src")
        self.assertExit(result, DIFFERENCES)
        self.assertIn(shown(b"missing src/docs"), result.stdout)
        self.assertNotIn(shown(b"src/top.txt"), result.stdout)


class LongPathsTest(ToolCase):
    """Folders whose absolute path reaches 260 characters and more: on Windows
    that is where the C runtime's folder listing gave up (and listed the
    current folder instead)."""

    def long_folder(self, length, name):
        """A folder below the scratch folder whose absolute path, as the tool is
        given it, is length characters long; names stay under 255 bytes."""
        base = self.path(name)
        given = windows_path(base) if WINE is not None else base
        left = length - len(given) - 1
        self.assertGreater(left, 10)
        parts = []
        while left > 0:
            part = min(left, 150)
            if left - part == 1:
                part -= 2
            parts.append("%s" % ("d" * part))
            left -= part + 1
        folder = os.path.join(base, *parts)
        os.makedirs(folder)
        self.assertEqual(len(windows_path(folder) if WINE is not None else folder), length)
        return folder

    @needs_library
    def test_pack_list_verify_and_unpack_at_259_260_and_300(self):
        for length in (259, 260, 300):
            with self.subTest(length=length):
                source = self.long_folder(length, "src%d" % length)
                tree = {"f.txt": b"first", "sub/g.txt": b"second" * 1000}
                for relative, content in tree.items():
                    os.makedirs(os.path.dirname(os.path.join(source, relative)), exist_ok=True)
                    with open(os.path.join(source, relative), "wb") as out:
                        out.write(content)
                archive = "long%d.rp" % length
                packed = self.run_tool("pack", source, archive)
                self.assertExit(packed, SUCCESS)
                self.assertEqual(packed.stderr, b"")
                self.assertIn(b"packed 2 files (5.86 KiB) and 1 folder into long%d.rp" % length,
                              packed.stdout)
                listed = self.run_tool("list", archive)
                self.assertExit(listed, SUCCESS)
                self.assertEqual(sorted(listed.stdout.splitlines()),
                                 [b"f.txt", b"sub/", b"sub/g.txt"])
                verified = self.run_tool("verify", archive, source)
                self.assertExit(verified, SUCCESS)
                self.assertIn(b"matches", verified.stdout)
                self.assertEqual(verified.stderr, b"")
                # A change and an addition are found as such, never as unreadable.
                with open(os.path.join(source, "f.txt"), "wb") as out:
                    out.write(b"FIRST")
                with open(os.path.join(source, "sub", "new.txt"), "wb") as out:
                    out.write(b"new")
                verified = self.run_tool("verify", archive, source)
                self.assertExit(verified, DIFFERENCES)
                self.assertEqual(sorted(line.split(b" ")[0] for line in
                                        verified.stdout.splitlines()[:-1]),
                                 [b"changed", b"missing"], verified.stdout)
                self.assertNotIn(b"unreadable", verified.stdout)
                self.assertEqual(self.temp_leftovers(), [], "verify left its temporary folder")
                target = self.long_folder(length, "dst%d" % length)
                os.rmdir(target)
                unpacked = self.run_tool("unpack", archive, target)
                self.assertExit(unpacked, SUCCESS)
                self.assertEqual(unpacked.stderr, b"")
                self.assertIn(b"unpacked 2 files (5.86 KiB) and 1 folder into ", unpacked.stdout)
                self.assertEqual(read_tree(target), {"f.txt": b"first", "sub": None,
                                                     "sub/g.txt": tree["sub/g.txt"]})

    @needs_library
    def test_wrong_password_at_a_long_target_leaves_nothing(self):
        """The folder unpack made is removed again, however deep it lies."""
        self.make_tree("src", {"a.txt": b"a"})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        for length in (259, 260, 300):
            with self.subTest(length=length):
                target = self.long_folder(length, "dst%d" % length)
                os.rmdir(target)
                result = self.run_tool("unpack", "out.rp", target, password="wrong")
                self.assertExit(result, INVALID)
                self.assertFalse(os.path.exists(target))
                self.assertTrue(os.path.isdir(os.path.dirname(target)))


class WindowsPathsTest(ToolCase):
    """Separators and \\\\?\\ paths on Windows."""

    @windows_only("backslashes are Windows' separator")
    @needs_library
    def test_one_separator_in_every_path_shown(self):
        """Paths on the disk with backslashes, however they were given; members
        of an archive with '/', as list shows them everywhere."""
        self.make_tree("src", {"docs/deep/a.txt": b"a", "top.txt": b"t", "docs/co:lon": b"c"})
        packed = self.run_tool("pack", "-v", "src/", "out/../out.rp")
        self.assertExit(packed, OMISSIONS)
        self.assertNotIn(b"/", packed.stdout + packed.stderr)
        self.assertIn(b"docs\\deep\\\n", packed.stdout)
        self.assertIn(b"docs\\deep\\a.txt\n", packed.stdout)
        self.assertIn(b"src\\docs\\co:lon: left out", packed.stderr)
        unpacked = self.run_tool("unpack", "-v", "out.rp", "dst/inner")
        self.assertIn(b"the folder above it, dst, does not exist", unpacked.stderr)
        os.mkdir(self.path("dst"))
        unpacked = self.run_tool("unpack", "-v", "out.rp", "dst/inner")
        self.assertExit(unpacked, SUCCESS)
        self.assertNotIn(b"/", unpacked.stdout + unpacked.stderr)
        self.assertIn(b"into dst\\inner\n", unpacked.stdout)
        listed = self.run_tool("list", "out.rp")
        self.assertIn(b"docs/deep/a.txt\n", listed.stdout)
        missing = self.run_tool("cat", "out.rp", "docs\\nope", "docs/deep/a.txt", binary=True)
        self.assertExit(missing, PATH)
        self.assertEqual(missing.stdout, b"a")
        self.assertIn(b"docs/nope: not found in out.rp", missing.stderr)

    @windows_only("\\\\?\\ paths are Windows' own")
    @needs_library
    def test_extended_paths_work_or_are_refused_with_a_reason(self):
        tree = self.make_tree("src", {"a.txt": b"a", "sub/b.txt": b"b"})
        long_form = lambda path: "\\\\?\\" + windows_path(path)
        archive = long_form(self.path("out.rp"))
        self.assertExit(self.run_tool("pack", long_form(tree), archive), SUCCESS)
        self.assertExit(self.run_tool("list", archive), SUCCESS)
        self.assertExit(self.run_tool("verify", archive, long_form(tree)), SUCCESS)
        unpacked = self.run_tool("unpack", archive, long_form(self.path("dst")))
        self.assertExit(unpacked, SUCCESS)
        # Shown in the plain spelling of the same path, never half of it.
        self.assertIn(b"into " + windows_path(self.path("dst")).encode() + b"\n", unpacked.stdout)
        self.assertEqual(read_tree(self.path("dst")), read_tree(tree))
        self.assertEqual(self.temp_leftovers(), [])
        refused = self.run_tool("pack", "\\\\?\\Volume{0}\\src", "x.rp")
        self.assertExit(refused, USAGE)
        self.assertIn(b"a \\\\?\\ path is taken only to a drive", refused.stderr)
        share = self.run_tool("pack", "\\\\?\\UNC\\nohost\\noshare\\src", "x.rp")
        self.assertExit(share, PATH)
        self.assertIn(b"\\\\nohost\\noshare\\src: ", share.stderr)
        self.assertFalse(os.path.exists(self.path("x.rp")))


class ProgressTest(ToolCase):
    """The bar shows on a terminal only."""

    @needs_library
    def test_no_bar_without_a_terminal(self):
        self.make_tree("src", {"big.bin": os.urandom(1 << 20)})
        for args in (("pack", "src", "out.rp"), ("unpack", "out.rp", "dst"),
                     ("verify", "out.rp", "src")):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertExit(result, SUCCESS)
                self.assertEqual(result.stderr, b"")
                self.assertNotIn(b"\r", result.stdout)
                self.assertNotIn(b"%", result.stdout)

    @posix_only(NO_TERMINAL)
    @needs_library
    def test_bar_on_a_terminal(self):
        tree = self.make_tree("src", {"big.bin": os.urandom(3 << 20), "small.txt": b"s"})
        env = self.env()
        code, output = run_on_terminal(["pack", "src/big.bin", "out.rp"], self.scratch, env, [])
        self.assertEqual(code, SUCCESS, output)
        bars = re.findall(rb"packing +(\d+)% \[[#.]+\] ([^\r\n]*)", output)
        self.assertTrue(bars, output)
        percents = [int(p) for p, _ in bars]
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100)
        self.assertIn(b"3.00 MiB of 3.00 MiB", bars[-1][1])
        # The bar keeps its width from frame to frame.
        self.assertEqual(len({len(bar) for bar in re.findall(rb"\[[#.]+\]", output)}), 1, output)
        # A tree's total is not known before its scan: the first frame shows
        # what was done, never a percentage (it said "100% ... 0 B of 0 B").
        code, output = run_on_terminal(["pack", "src", "tree.rp"], self.scratch, env, [])
        self.assertEqual(code, SUCCESS, output)
        frames = status_frames(output, b"packing")
        self.assertRegex(frames[0], rb"^packing +0 B +0 files ")
        self.assertRegex(frames[-1], rb"^packing 100% \[#+\] +3\.00 MiB of 3\.00 MiB .*done in")
        self.assertNotIn(b"100%", b"".join(frames[:-1]))
        # A finished bar is wiped before the summary, not left standing.
        self.assertRegex(output, rb"\r +\rpacked 2 files")
        # A dry run reads no file: no percentage that could never move.
        code, output = run_on_terminal(["pack", "-n", "src", "dry.rp"], self.scratch, env, [])
        self.assertEqual(code, SUCCESS, output)
        self.assertRegex(output, rb"packing +0 B +2 files [^\r\n]*done in")
        self.assertNotIn(b"%", output)
        code, output = run_on_terminal(["unpack", "tree.rp", "dst"], self.scratch, env, [])
        self.assertEqual(code, SUCCESS, output)
        self.assertRegex(output, rb"unpacking 100% \[#+\]")
        self.assertEqual(read_tree(self.path("dst")), read_tree(tree))

    @posix_only(NO_TERMINAL)
    @needs_library
    def test_tree_bar_turns_to_a_percentage_once_the_total_is_known(self):
        # The archive goes to a pipe read slowly, so that the bar is drawn a
        # few times while the data goes by.
        self.make_tree("src", {"sub/a.bin": os.urandom(3 << 20), "b.bin": os.urandom(2 << 20),
                               "sub/deeper/c.txt": b"c", "empty.txt": b""})
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                archive = bytearray()
                code, output = run_on_terminal(
                    ["pack", "-j", jobs, "src", "-"], self.scratch, self.env(), [],
                    stdout_reader=lambda pipe: slow_read(pipe, archive))
                self.assertEqual(code, SUCCESS, output)
                self.assertGreater(len(archive), 5 << 20)
                frames = status_frames(output, b"packing")
                percents = [re.match(rb"packing +(\d+)% \[", frame) for frame in frames]
                known = [index for index, match in enumerate(percents) if match]
                self.assertTrue(known, output)
                # Once the total is known, every frame carries a percentage,
                # which never goes back and is 100 only when all is done.
                self.assertTrue(all(percents[known[0]:]), frames)
                values = [int(match.group(1)) for match in percents[known[0]:]]
                self.assertEqual(values, sorted(values), frames)
                self.assertGreater(len(values), 2, frames)
                self.assertTrue(all(value < 100 for value in values[:-1]), frames)
                self.assertRegex(frames[-1], rb"^packing 100% .* 5\.00 MiB of 5\.00 MiB .*done in")
                # Before the end, the time left is told against the total.
                self.assertRegex(b"".join(frames[known[0]:-1]), rb"\d:\d\d left")

    @posix_only(NO_TERMINAL)
    @needs_library
    def test_quiet_has_no_bar_on_a_terminal(self):
        self.make_tree("src", {"a.bin": os.urandom(10000)})
        code, output = run_on_terminal(["pack", "--quiet", "src", "out.rp"], self.scratch,
                                       self.env(), [])
        self.assertEqual(code, SUCCESS, output)
        self.assertEqual(output, b"")

    @posix_only(NO_TERMINAL)
    @needs_library
    def test_error_stands_on_its_own_line_under_a_bar(self):
        self.make_tree("src", {"a.bin": os.urandom(100000)})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        code, output = run_on_terminal(["unpack", "out.rp", "dst"], self.scratch,
                                       self.env(password="wrong"), [])
        self.assertEqual(code, INVALID, output)
        # Whatever the bar drew before is wiped: the message begins its line.
        wanted = b"rotpack: out.rp: wrong password or damaged archive"
        line = [l for l in re.split(rb"[\r\n]", output) if wanted in l][0]
        self.assertTrue(line.lstrip(b" ").startswith(wanted), output)


def status_frames(output, label):
    """The frames of a status line the terminal showed, oldest first."""
    return [frame for frame in re.split(rb"[\r\n]", output) if frame.startswith(label + b" ")]


def read_until(fd, wanted, timeout=30):
    """Reads the terminal until wanted shows up; returns everything read."""
    seen = b""
    while wanted not in seen:
        chunk = read_chunk(fd, timeout)
        if not chunk:
            raise AssertionError(f"{wanted!r} never came; got {seen!r}")
        seen += chunk
    return seen


class ReadingTest(ToolCase):
    """list, test, cat, chosen members and the standard streams."""

    def packed(self):
        """The standard tree, packed into out.rp; gives its contents."""
        root = self.standard_tree()
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        return read_tree(root)

    @needs_library
    def test_list_shows_every_entry_in_archive_order(self):
        self.packed()
        before = sorted(os.listdir(self.scratch))
        cases = [
            ((), None),
            (("-v",), rb"^ +-  docs/$"),
            (("--long",), rb"^ +76800  docs/deep/deeper/data\.bin$"),
        ]
        for options, pattern in cases:
            with self.subTest(options=options):
                result = self.run_tool("list", *options, "out.rp")
                self.assertExit(result, SUCCESS)
                lines = result.stdout.splitlines()
                names = [line.strip().split(b"  ", 1)[1] if options else line
                         for line in lines]
                # Folders first (the table), then the root's files, then by folder.
                self.assertEqual(set(names), {
                    b"media/", b"docs/", b"docs/deep/", b"docs/deep/deeper/",
                    b"docs/deep/empty-folder/", b"top.txt", b"empty.bin",
                    b"name with spaces.txt", "\u00fcml\u00e4ut.txt".encode(),
                    b"docs/readme.md", b"docs/deep/deeper/data.bin", b"media/pic.raw"})
                self.assertTrue(all(n.endswith(b"/") for n in names[:5]), names)
                # The counts go beside the list, not into it.
                self.assertEqual(result.stderr, b"7 files (144 KiB) and 5 folders\n")
                if pattern:
                    self.assertRegex(result.stdout, re.compile(pattern, re.M))
        # -q drops the summary; nothing was written anywhere.
        quiet = self.run_tool("list", "-q", "out.rp")
        self.assertEqual(len(quiet.stdout.splitlines()), 12)
        self.assertEqual(quiet.stderr, b"")
        self.assertEqual(sorted(os.listdir(self.scratch)), before)

    @posix_only(UNIX_NAMES)
    @needs_library
    def test_list_machine_output(self):
        # Valid UTF-8: a name that is not is left out of the archive.
        raw_name = "bad\u00ffname\x1b[31m.txt".encode()
        os.makedirs(self.path("src"))
        with open(os.path.join(self.path("src").encode(), raw_name), "wb") as out:
            out.write(b"x" * 5)
        self.make_tree("src", {"sub/ok.txt": b"ok"})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        result = self.run_tool("list", "--json", "out.rp")
        self.assertExit(result, SUCCESS)
        import json
        entries = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertIn({"kind": "folder", "path": "sub", "size": 0}, entries)
        self.assertIn({"kind": "file", "path": "sub/ok.txt", "size": 2}, entries)
        self.assertIn({"kind": "file", "path": "bad\u00ffname\u001b[31m.txt", "size": 5},
                      entries)
        self.assertEqual(entries[-1], {"kind": "summary", "files": 2, "folders": 1, "bytes": 7})
        result = self.run_tool("list", "-0", "out.rp")
        self.assertExit(result, SUCCESS)
        self.assertEqual(sorted(result.stdout.split(b"\0")[:-1]),
                         sorted([b"sub/", raw_name, b"sub/ok.txt"]))
        # Shown to a person, the name cannot drive the terminal.
        result = self.run_tool("list", "out.rp")
        self.assertNotIn(b"\x1b", result.stdout)
        self.assertIn(b"\\x1b[31m", result.stdout)

    @needs_library
    def test_wrong_password_or_damage(self):
        self.make_tree("src", {"first.txt": b"first", "later/big.bin": os.urandom(200000)})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        for command in ("list", "test"):
            with self.subTest(command=command, what="wrong password"):
                result = self.run_tool(command, "out.rp", password="wrong")
                self.assertExit(result, INVALID)
                self.assertIn(b"wrong password or damaged archive", result.stderr)
        os.truncate(self.path("out.rp"), os.path.getsize(self.path("out.rp")) // 2)
        result = self.run_tool("list", "out.rp")
        self.assertExit(result, INVALID)
        # What came before the damage is listed.
        self.assertEqual(result.stdout.splitlines(),
                         [b"later/", b"first.txt", b"later/big.bin"])
        self.assertIn(b"the archive ends inside", result.stderr)
        result = self.run_tool("test", "out.rp")
        self.assertExit(result, INVALID)

    @needs_library
    def test_test_says_what_it_checked(self):
        self.packed()
        result = self.run_tool("test", "out.rp")
        self.assertExit(result, SUCCESS)
        self.assertIn(b"out.rp: OK: the password opens it and its structure holds: 7 files "
                      b"(144 KiB) and 5 folders", result.stdout)
        self.assertIn(b"No checksum", result.stdout)

    @needs_library
    def test_unpack_chosen_members(self):
        tree = self.packed()
        cases = [
            (["top.txt"], {"top.txt"}),
            (["docs/deep"], {"docs", "docs/deep", "docs/deep/deeper",
                             "docs/deep/deeper/data.bin", "docs/deep/empty-folder"}),
            (["./media/", "docs/readme.md"], {"media", "media/pic.raw", "docs",
                                              "docs/readme.md"}),
        ]
        for number, (members, wanted) in enumerate(cases):
            with self.subTest(members=members):
                target = "dst%d" % number
                result = self.run_tool("unpack", "out.rp", target, *members)
                self.assertExit(result, SUCCESS)
                got = read_tree(self.path(target))
                self.assertEqual(set(got), wanted)
                for name in wanted:
                    self.assertEqual(got[name], tree[name])
        # A member the archive does not hold is named before anything is made.
        result = self.run_tool("unpack", "out.rp", "dst9", "top.txt", "nothere", "docs/nope")
        self.assertExit(result, PATH)
        self.assertIn(b"nothere: not found in out.rp", result.stderr)
        self.assertIn(b"docs/nope: not found in out.rp", result.stderr)
        self.assertFalse(os.path.exists(self.path("dst9")))
        # From a pipe, read once, it is named after the others are unpacked;
        # the folders above a named member are made before its files come.
        with open(self.path("out.rp"), "rb") as archive:
            piped = archive.read()
        result = self.run_tool("unpack", "-", "dst9", "top.txt", "nothere", "docs/nope",
                               stdin=piped)
        self.assertExit(result, PATH)
        self.assertIn(b"nothere: not found in standard input", result.stderr)
        self.assertEqual(set(read_tree(self.path("dst9"))), {"top.txt", "docs"})

    @needs_library
    def test_cat_writes_only_the_bytes(self):
        tree = self.packed()
        before = sorted(os.listdir(self.scratch))
        for args in (("cat", "out.rp"), ("unpack", "--to-stdout", "out.rp")):
            with self.subTest(args=args):
                result = self.run_tool(*args, "top.txt", "docs/deep", binary=True)
                self.assertExit(result, SUCCESS)
                self.assertEqual(result.stdout,
                                 tree["top.txt"] + tree["docs/deep/deeper/data.bin"])
        result = self.run_tool("cat", "out.rp", "missing.txt")
        self.assertExit(result, PATH)
        self.assertIn(b"missing.txt: not found in out.rp", result.stderr)
        self.assertEqual(sorted(os.listdir(self.scratch)), before)

    @needs_library
    def test_pipes(self):
        root = self.standard_tree()
        tree = read_tree(root)
        packer = self.popen_tool("pack", "src", "-", stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        unpacker = subprocess.run(tool_command("unpack", "-", "out"), cwd=self.scratch,
                                  env=self.env(), stdin=packer.stdout, capture_output=True,
                                  timeout=120)
        packer.stdout.close()
        packer.wait(timeout=120)
        self.assertEqual(packer.returncode, SUCCESS, packer.stderr.read())
        self.assertEqual(unpacker.returncode, SUCCESS, unpacker.stderr)
        self.assertEqual(read_tree(self.path("out")), tree)
        # The same bytes as an archive written to a file.
        self.assertExit(self.run_tool("pack", "src/top.txt", "file.rp"), SUCCESS)
        piped = self.run_tool("pack", "src/top.txt", "-", binary=True)
        self.assertExit(piped, SUCCESS)
        with open(self.path("file.rp"), "rb") as data:
            self.assertEqual(piped.stdout, data.read())
        # Its summary went to standard error, out of the archive's way.
        self.assertIn(b"packed 1 file", piped.stderr)
        for command in (("list", "-"), ("test", "-"), ("cat", "-", "top.txt")):
            with self.subTest(command=command):
                result = self.run_tool(*command, stdin=piped.stdout)
                self.assertExit(result, SUCCESS)
        cat = self.run_tool("cat", "-", "top.txt", stdin=piped.stdout, binary=True)
        self.assertEqual(cat.stdout, tree["top.txt"])
        # The password cannot come from the stream the archive does.
        result = self.run_tool("list", "--password-stdin", "-", stdin=piped.stdout)
        self.assertExit(result, USAGE)
        self.assertIn(b"the password cannot", result.stderr)

    @posix_only(NO_TERMINAL)
    def test_archive_to_a_terminal_is_refused(self):
        self.make_tree("src", {"a.txt": b"a"})
        code, output = run_on_terminal(["pack", "src", "-"], self.scratch, self.env(), [])
        self.assertEqual(code, USAGE, output)
        self.assertIn(b"standard output is a terminal", output)

    @needs_library
    def test_dry_run_writes_nothing(self):
        self.make_tree("src", {"a.txt": b"a", "co:lon.txt": b"c"})
        result = self.run_tool("pack", "--dry-run", "-v", "src", "out.rp")
        self.assertExit(result, OMISSIONS)
        self.assertIn(b"a.txt", result.stdout)
        self.assertIn(b"would pack 1 file", result.stdout)
        self.assertIn(shown(b"src/co:lon.txt") + b": left out", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.rp")))
        self.assertEqual([n for n in os.listdir(self.scratch) if n.endswith(".tmp")], [])

    def test_small_habits_of_the_command_line(self):
        cases = [
            (("-qv", "pack", "a", "b"), USAGE, b"--quiet and --verbose exclude each other"),
            (("list", "-qx", "x.rp"), USAGE, b"unknown option '-x' in '-qx'"),
            (("list", "--json", "-0", "x.rp"), USAGE, b"exclude each other"),
            (("cat", "x.rp"), USAGE, b"too few arguments"),
            (("pack", "--json", "a", "b"), USAGE, b"--json belongs to list"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertExit(result, code)
                self.assertIn(text, result.stderr)

    @needs_library
    def test_double_dash_ends_options(self):
        self.make_tree("src", {"-v": b"dash"})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        result = self.run_tool("cat", "out.rp", "--", "-v", binary=True)
        self.assertExit(result, SUCCESS)
        self.assertEqual(result.stdout, b"dash")

    def test_password_with_a_nul_byte_is_refused(self):
        self.make_tree("src", {"a.txt": b"a"})
        with open(self.path("pw"), "wb") as out:
            out.write(b"secret\0garbage\n")
        result = self.run_tool("pack", "--password-file", "pw", "src", "out.rp", password=None)
        self.assertExit(result, USAGE)
        self.assertIn(b"NUL byte", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.rp")))

    @posix_only(UNIX_NAMES)
    @needs_library
    def test_verbose_names_are_escaped(self):
        os.makedirs(self.path("src"))
        with open(self.path("src", "title\x1b]0;owned\x07.txt"), "wb") as out:
            out.write(b"t")
        result = self.run_tool("pack", "-v", "src", "out.rp")
        self.assertExit(result, SUCCESS)
        self.assertNotIn(b"\x1b", result.stdout + result.stderr)
        self.assertIn(b"title\\x1b]0;owned\\x07.txt", result.stdout)


class AtomicityTest(ToolCase):
    """ARCHIVE is always the old archive or the whole new one."""

    def archive_state(self, old_bytes, new_tree):
        """'old', 'new' or what else stands at out.rp."""
        with open(self.path("out.rp"), "rb") as data:
            content = data.read()
        if content == old_bytes:
            return "old"
        shutil.rmtree(self.path("check"), ignore_errors=True)
        result = self.run_tool("unpack", "-q", "out.rp", "check")
        if result.returncode == SUCCESS and read_tree(self.path("check")) == new_tree:
            return "new"
        return "neither: %r" % result.stderr

    @needs_library
    def test_killed_pack_never_damages_the_old_archive(self):
        self.make_tree("old", {"old.txt": b"old"})
        self.assertExit(self.run_tool("pack", "old", "out.rp"), SUCCESS)
        with open(self.path("out.rp"), "rb") as data:
            old_bytes = data.read()
        root = self.make_tree("src", {"f%03d.bin" % i: os.urandom(20000) for i in range(150)})
        new_tree = read_tree(root)
        import random
        rng = random.Random(7)
        seen = set()
        for trial in range(50):
            process = self.popen_tool("pack", "-q", "src", "out.rp", stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, 0.04))
            process.kill()
            process.wait()
            state = self.archive_state(old_bytes, new_tree)
            self.assertIn(state, ("old", "new"), "trial %d" % trial)
            seen.add(state)
            if state == "new":
                with open(self.path("out.rp"), "wb") as out:
                    out.write(old_bytes)
        # A kill may leave its temporary file (nothing runs after SIGKILL),
        # never a damaged archive.
        self.assertIn("old", seen)

    @needs_library
    def test_concurrent_packs_and_a_pack_during_an_unpack_lose_nothing(self):
        root = self.make_tree("src", {"f%02d.bin" % i: os.urandom(50000) for i in range(40)})
        tree = read_tree(root)
        for trial in range(5):
            packs = [self.popen_tool("pack", "-q", "src", "out.rp", stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                     for _ in range(2)]
            codes = []
            for process in packs:
                _, stderr = process.communicate(timeout=120)
                # Each holds the file it reads without sharing, so the other
                # may find one held and name it: left out, never lost unsaid.
                # On Windows a file another program holds cannot be renamed
                # over: the old archive then stays, and the pack says so.
                allowed = (SUCCESS, OMISSIONS) if WINE is None else (SUCCESS, OMISSIONS, PATH)
                self.assertIn(process.returncode, allowed, stderr)
                if process.returncode == OMISSIONS:
                    self.assertIn(b"held open by another program", stderr)
                if process.returncode == PATH:
                    self.assertIn(b"could not be put in its place", stderr)
                codes.append(process.returncode)
            # One whole archive stands at the path, whichever pack came last.
            self.assertExit(self.run_tool("test", "-q", "out.rp"), SUCCESS)
            if codes == [SUCCESS, SUCCESS]:
                self.assertEqual(self.archive_state(b"", tree), "new", "trial %d" % trial)
            # Unpacking reads the archive it opened while a pack replaces it.
            self.assertExit(self.run_tool("pack", "-q", "src", "out.rp"), SUCCESS)
            shutil.rmtree(self.path("dst"), ignore_errors=True)
            unpack = self.popen_tool("unpack", "-q", "out.rp", "dst", stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
            pack = self.run_tool("pack", "-q", "src", "out.rp")
            _, stderr = unpack.communicate(timeout=120)
            if WINE is not None and pack.returncode == PATH:
                # The unpack held the archive: Windows refuses the rename.
                self.assertIn(b"could not be put in its place", pack.stderr)
            else:
                self.assertExit(pack, SUCCESS)
            if WINE is not None and unpack.returncode == PATH:
                # On Windows the pack holds the old archive, without sharing,
                # while it makes sure not to pack it into itself: the unpack
                # that comes then says so, and unpacks nothing.
                self.assertIn(b"out.rp: the archive cannot be ", stderr)
                self.assertIn(b": held open by another program", stderr)
                self.assertFalse(os.path.exists(self.path("dst")))
                continue
            self.assertEqual(unpack.returncode, SUCCESS, stderr)
            self.assertEqual(read_tree(self.path("dst")), tree)
            self.assertEqual(self.archive_state(b"", tree), "new")
        self.assertEqual([n for n in os.listdir(self.scratch) if n.endswith(".tmp")], [])

    @posix_only(NO_SIGNALS)
    @needs_library
    def test_a_stopped_unpack_leaves_no_file_short(self):
        # Many small files (each made in one go) and one big file (written in
        # many), each stopped by every signal at several moments.
        generator = random.Random(21)
        many = {"m/d%02d/f%03d.txt" % (i % 30, i): generator.randbytes(200 + i % 4000)
                for i in range(3000)}
        self.make_tree("many", many)
        big = self.make_tree("big", {"a/f.txt": b"first"})
        # Sparse: packing it reads zeros fast. Packed after the small file.
        os.mkdir(os.path.join(big, "z"))
        with open(os.path.join(big, "z", "b.bin"), "wb") as out:
            out.truncate(1 << 30)
        for source in ("many", "big"):
            self.assertExit(self.run_tool("pack", "-q", source, source + ".rp"), SUCCESS)
        stops = ((signal.SIGINT, 130), (signal.SIGTERM, 128 + signal.SIGTERM),
                 (signal.SIGKILL, None))
        for source in ("many", "big"):
            # The moments are parts of a whole unpack's time here, so that the
            # stops fall inside it on a slow disk and on a RAM file system.
            target = self.path("out")
            shutil.rmtree(target, ignore_errors=True)
            started = time.monotonic()
            self.assertExit(self.run_tool("unpack", "-q", "--no-sync", source + ".rp", "out"),
                            SUCCESS)
            whole = time.monotonic() - started
            delays = (whole * 0.1, whole * 0.35, whole * 0.7)
            stopped = 0
            for (stop, status), delay in itertools.product(stops, delays):
                with self.subTest(source=source, stop=stop.name, delay=delay):
                    target = self.path("out")
                    shutil.rmtree(target, ignore_errors=True)
                    process = self.popen_tool("unpack", "--no-sync", source + ".rp", "out",
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    time.sleep(delay)
                    process.send_signal(stop)
                    _, stderr = process.communicate(timeout=120)
                    if process.returncode == SUCCESS:
                        continue  # done before the stop came
                    stopped += 1
                    found = []
                    for folder, _, names in os.walk(target):
                        found += [os.path.relpath(os.path.join(folder, name), target)
                                  for name in names]
                    # A stop before the tool has taken its signals ends it
                    # the system's way, before anything was made.
                    early = process.returncode == -stop and not found and stderr == b""
                    if status is not None and not early:
                        self.assertEqual(process.returncode, status, stderr)
                    # Nothing but the archive's names (no temporary either),
                    # each the same as its source.
                    for name in found:
                        self.assertTrue(same_file(self.path(source, name),
                                                  os.path.join(target, name)), name)
                    # A stop that comes once every file is made, as the tool
                    # ends, finds nothing left to tell but the interrupt.
                    done = len(found) == len(many if source == "many" else
                                             ("a/f.txt", "z/b.bin"))
                    if status is not None and found and not done:
                        count = len(found)
                        self.assertIn(("%d file%s in out %s whole; none is cut" %
                                       (count, "" if count == 1 else "s",
                                        "is" if count == 1 else "are")).encode(), stderr)
            self.assertGreater(stopped, 0, "every unpack of %s ended before its stop" % source)

    @posix_only(NO_FIFOS + "; " + NO_LINKS)
    @needs_library
    def test_nothing_the_command_did_not_make_is_removed(self):
        self.make_tree("src", {"a.txt": b"a"})
        os.mkfifo(self.path("fifo"))
        os.symlink("/proc/self/fd/1", self.path("mystdout"))
        # A FIFO no one reads: the pack cannot write it and fails, leaving it.
        for name in ("fifo",):
            with self.subTest(name=name):
                process = self.popen_tool("pack", "-q", "src", name, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE)
                time.sleep(0.5)
                process.send_signal(signal.SIGINT)
                process.communicate(timeout=60)
                self.assertTrue(os.path.exists(self.path(name)))
        result = self.run_tool("pack", "-q", "src", "mystdout")
        self.assertTrue(os.path.islink(self.path("mystdout")))
        # A folder named as the archive is refused, and stays.
        os.mkdir(self.path("folder"))
        self.assertExit(self.run_tool("pack", "src", "folder"), PATH)
        self.assertTrue(os.path.isdir(self.path("folder")))
        del result


class TargetSafetyTest(ToolCase):
    """Unpack makes nothing outside its target, whatever others do to the
    target meanwhile, and never makes one entry over another."""

    def swap_folders(self, target, outside, stop, swaps):
        """Renames each real folder at depths 1 and 2 below target to NAME.x
        and puts a link to outside in its place, until stop is set."""
        def swap(entry):
            try:
                os.rename(entry.path, entry.path + ".x")
                os.symlink(outside, entry.path)
                swaps[0] += 1
            except OSError:
                pass

        def folders(path):
            try:
                return [entry for entry in os.scandir(path)
                        if entry.is_dir(follow_symlinks=False)]
            except OSError:
                return []

        while not stop.is_set():
            for top in folders(target):
                if not top.name.endswith(".x"):
                    swap(top)
                    continue
                for below in folders(top.path):
                    if not below.name.endswith(".x"):
                        swap(below)

    @posix_only(NO_LINKS)
    @needs_library
    def test_folders_swapped_for_links_lead_nowhere(self):
        """300 folders of 35 files; each new folder is swapped for a link to a
        folder outside while the unpack runs, at one thread and at eight."""
        entries = {}
        for top in range(30):
            for sub in range(10):
                folder = "d%d" % top if sub == 0 else "d%d/s%d" % (top, sub)
                for i in range(35):
                    entries["%s/f%d" % (folder, i)] = folder.encode()
        self.make_tree("src", entries)
        self.assertExit(self.run_tool("pack", "-q", "src", "a.rp"), SUCCESS)
        outside = self.path("outside")
        os.mkdir(outside)
        kept = {"f%d" % i: b"outside, untouched" for i in range(35)}
        for name, content in kept.items():
            with open(os.path.join(outside, name), "wb") as out:
                out.write(content)
        for jobs in ("1", "8"):
            swaps = [0]
            rounds = 0
            until = time.monotonic() + 3
            while time.monotonic() < until or rounds < 2:
                rounds += 1
                target = self.path("T%s-%d" % (jobs, rounds))
                os.mkdir(target)
                stop = threading.Event()
                swapper = threading.Thread(target=self.swap_folders,
                                           args=(target, outside, stop, swaps))
                swapper.start()
                try:
                    result = self.run_tool("unpack", "-q", "--jobs", jobs, "a.rp", target)
                finally:
                    stop.set()
                    swapper.join()
                self.assertEqual(read_tree(outside), kept, "jobs %s, round %d" % (jobs, rounds))
                # What was refused is named, the rest unpacked: it did not stop.
                self.assertIn(result.returncode, (SUCCESS, PATH), result.stderr)
                self.assertNotIn(b"stopped", result.stderr)
                shutil.rmtree(target)
            self.assertGreater(swaps[0], rounds)

    @windows_only("names that differ only in case are one name on Windows")
    @needs_library
    def test_names_that_meet_here_are_not_made_over_each_other(self):
        """An archive made on Linux with Makefile and makefile, folders A and a."""
        self.make_tree("src", {"Makefile": b"upper", "makefile": b"lower",
                               "A/x": b"in A", "a/x": b"in a"})
        self.assertExit(self.run_tool("pack", "src", "a.rp"), SUCCESS)
        listed = self.run_tool("list", "a.rp")
        self.assertLessEqual({b"A/", b"A/x", b"Makefile", b"a/", b"a/x", b"makefile"},
                             set(listed.stdout.splitlines()))
        result = self.run_tool("unpack", "a.rp", "dst")
        self.assertExit(result, PATH)
        self.assertIn(b"not unpacked: another entry of this archive has the same name here",
                      result.stderr)
        self.assertIn(b"unpacked 2 files", result.stdout + result.stderr)
        files = [path for path, content in read_tree(self.path("dst")).items()
                 if content is not None]
        self.assertEqual(len(files), 2, files)

    @windows_only("a link Wine shows as a reparse point")
    @needs_library
    def test_folder_link_in_the_target_is_not_followed(self):
        """A directory link made from the Linux side, where the archive has a
        folder of that name: unpack --force refuses it and writes nothing
        where it leads."""
        self.make_tree("src", {"lnk/f.txt": b"archive", "top.txt": b"top"})
        self.assertExit(self.run_tool("pack", "src", "a.rp"), SUCCESS)
        outside = self.make_tree("outside", {"f.txt": b"outside"})
        os.mkdir(self.path("dst"))
        os.symlink(outside, self.path("dst/lnk"))
        result = self.run_tool("unpack", "--force", "a.rp", "dst")
        self.assertExit(result, PATH)
        self.assertEqual(read_tree(outside), {"f.txt": b"outside"})
        self.assertIn(b"unpacked 1 file", result.stdout + result.stderr)


# The archive format written out by hand, for archives the tool would never
# write (paths too long to build, names no file system gives, cut entries).

def key_steps(password):
    """(block length, rotation) of each block, in order, for ever."""
    bits = len(password) * 8
    key = int.from_bytes(password, "little")
    mask = (1 << bits) - 1
    while True:
        first = key & 0xFF
        yield (first >> 5) + 1, (first >> 2) & 7
        key = ((key << 6) | (key >> (bits - 6))) & mask


def scramble(plain, password):
    """The archive file of a plain stream: each block rotated right, the last
    one completed with zero bytes."""
    out = bytearray()
    at = 0
    for length, rotation in key_steps(password):
        if at >= len(plain):
            break
        block = plain[at:at + length].ljust(length, b"\0")
        bits = length * 8
        value = int.from_bytes(block, "little")
        value = ((value >> rotation) | (value << (bits - rotation))) & ((1 << bits) - 1)
        out += value.to_bytes(length, "little")
        at += length
    return bytes(out)


def block_ends(size, password):
    """The offsets at which the blocks of a plain stream of size bytes end."""
    ends, at = [], 0
    for length, _ in key_steps(password):
        if at >= size:
            return ends
        at += length
        ends.append(at)


def plain_stream(folders=(), files=()):
    """folders: (parentId, folderId, name); files: (folderId, name, data)."""
    table = b"".join(struct.pack("<HHH", parent, folder, len(name)) + name
                     for parent, folder, name in folders)
    out = b"QV\0\0" + struct.pack("<HHI", 256, 12, 0) + struct.pack("<I", len(table)) + table
    out += struct.pack("<I", 0)
    for folder, name, data in files:
        out += struct.pack("<HHI", folder, len(name), len(data)) + name + data
    return out


PASSWORD = "correct horse"


class CarefulUserTest(ToolCase):
    """The tool as a careful user finds it: no bar over data, true words,
    habits of tar and unzip, and names that cannot drive a terminal."""

    def write_archive(self, name, plain):
        with open(self.path(name), "wb") as out:
            out.write(scramble(plain, PASSWORD.encode()))
        return name

    def open_to_others(self):
        """As root, lets the user run_unprivileged runs as into everything here
        (call before taking permissions away)."""
        if os.geteuid() != 0:
            return
        if shutil.which("setpriv") is None:
            self.skipTest("root is not bound by permissions, and setpriv is missing")
        for folder, subfolders, files in os.walk(self.scratch):
            for name in subfolders + files + ["."]:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, os.stat(path).st_mode | 0o007)

    def run_unprivileged(self, *args):
        """Runs the tool as a user whom permissions bind (root is not bound)."""
        prefix = []
        if os.geteuid() == 0:
            prefix = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534",
                      "--clear-groups"]
        env = self.env()
        env["HOME"] = self.scratch
        return subprocess.run(prefix + tool_command(*args), cwd=self.scratch, env=env,
                              capture_output=True, timeout=120, start_new_session=True)

    @needs_library
    def test_the_hand_written_archive_is_what_pack_writes(self):
        """The format as these cases write it agrees with the tool's own."""
        self.make_tree("src", {"a.txt": b"hello"})
        self.assertExit(self.run_tool("pack", "src/a.txt", "a.rp"), SUCCESS)
        with open(self.path("a.rp"), "rb") as data:
            self.assertEqual(data.read(), scramble(plain_stream(files=[(0, b"a.txt", b"hello")]),
                                                   PASSWORD.encode()))

    @posix_only(NO_TERMINAL)
    @needs_library
    def test_no_bar_over_what_standard_output_shows(self):
        self.make_tree("src", {"a.txt": b"hello\n" * 500000, "b.txt": b"b\n"})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        env = self.env()
        for args, label in ((["cat", "out.rp", "a.txt"], b"reading"),
                            (["list", "out.rp"], b"listing"),
                            (["unpack", "-O", "out.rp", "b.txt"], b"reading"),
                            (["unpack", "-v", "out.rp", "verbose"], b"unpacking"),
                            (["pack", "-v", "src", "again.rp"], b"packing")):
            with self.subTest(args=args):
                code, output = run_on_terminal(args, self.scratch, env, [])
                self.assertEqual(code, SUCCESS, output[-300:])
                self.assertNotIn(label + b" ", output)
        # Where standard output only gets the summary, the bar stays.
        code, output = run_on_terminal(["unpack", "out.rp", "dst"], self.scratch, env, [])
        self.assertEqual(code, SUCCESS, output)
        self.assertIn(b"unpacking ", output)
        # Standard output elsewhere: the bar is drawn for list too, and its
        # counts follow the wiped bar on the terminal.
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.scratch)
                out = os.open("listed.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(out, 1)
                os.execve(ROTPACK, [ROTPACK, "list", "out.rp"], env)
            finally:
                os._exit(127)
        output = b""
        try:
            while True:
                chunk = read_chunk(fd, 60)
                if not chunk:
                    break
                output += chunk
        finally:
            os.close(fd)
        os.waitpid(pid, 0)
        self.assertIn(b"listing ", output)
        self.assertRegex(output, rb"\r +\r2 files \(")
        with open(self.path("listed.txt"), "rb") as listed:
            self.assertEqual(sorted(listed.read().splitlines()), [b"a.txt", b"b.txt"])

    @needs_library
    def test_messages_say_what_happened(self):
        """No "damaged" without damage, no "stopped" without a stop; the
        system's reason; one and many."""
        self.make_tree("src", {"x": b"x" * 10, "y": b"y", "z": b"z"})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        self.make_tree("dst", {"x/held.txt": b"in the way"})
        result = self.run_tool("unpack", "--force", "out.rp", "dst")
        self.assertExit(result, PATH)
        self.assertIn(shown(b"dst/x") + b": not unpacked: a folder of that name is in the way",
                      result.stderr)
        self.assertIn(b"unpacked 2 files (2 B) and 0 folders into dst; 1 entry was not "
                      b"unpacked", result.stderr)
        for word in (b"damaged", b"stopped"):
            self.assertNotIn(word, result.stderr)
        self.assertEqual(read_tree(self.path("dst"))["y"], b"y")

    @posix_only("a file-size limit is POSIX's")
    @needs_library
    def test_a_write_that_fails_is_no_damage(self):
        import resource
        self.make_tree("src", {"big.bin": os.urandom(3000000), "small.txt": b"s"})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                target = self.path("dst" + jobs)
                result = subprocess.run(
                    tool_command("unpack", "-j", jobs, "out.rp", target), cwd=self.scratch,
                    env=self.env(), capture_output=True, timeout=120,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                          (1 << 20, resource.RLIM_INFINITY)))
                self.assertExit(result, PATH)
                # The system's own reason, not a guess at one.
                self.assertIn(b"big.bin: not unpacked: writing it failed: " +
                              os.strerror(errno.EFBIG).encode(), result.stderr)
                self.assertNotIn(b"disk full", result.stderr)
                self.assertNotIn(b"damaged", result.stderr)
                # A byte count shown is the count on the disk.
                counted = re.search(rb"big\.bin \((\d+) of 3000000 bytes\)", result.stderr)
                if counted:
                    self.assertEqual(int(counted.group(1)),
                                     os.path.getsize(os.path.join(target, "big.bin")))

    @posix_only("a file system mounted for one case is Linux's")
    @needs_library
    def test_a_full_disk_is_told_in_the_systems_words(self):
        unshare = shutil.which("unshare")
        if not sys.platform.startswith("linux") or unshare is None:
            self.skipTest("no unshare")
        if subprocess.run([unshare, "-Urm", "true"], capture_output=True).returncode != 0:
            self.skipTest("no user and mount namespaces here")
        # One file gathered and written at once, one streamed (over 8 MiB).
        sizes = {"small.txt": 1, "big.bin": 3000000, "huge.bin": 10 << 20}
        self.make_tree("src", {name: os.urandom(size) for name, size in sizes.items()})
        self.assertExit(self.run_tool("pack", "-q", "src", "out.rp"), SUCCESS)
        os.mkdir(self.path("full"))
        # A 1 MiB file system of its own, listed before it goes again.
        script = ('mount -t tmpfs -o size=1m none "$1" && cd "$1" && shift && "$@"; status=$?; '
                  'find out -type f -printf "%P %s\\n" >&2; exit $status')
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                result = subprocess.run(
                    [unshare, "-Urm", "sh", "-c", script, "sh", self.path("full"),
                     *tool_command("unpack", "-j", jobs, self.path("out.rp"), "out")],
                    env=self.env(), capture_output=True, timeout=120)
                self.assertExit(result, PATH)
                for name in ("big.bin", "huge.bin"):
                    self.assertIn(name.encode() + b": not unpacked: writing it failed: " +
                                  os.strerror(errno.ENOSPC).encode(), result.stderr)
                self.assertNotIn(b"damaged", result.stderr)
                self.assertNotIn(b"incomplete", result.stderr)
                # What stands is whole: the files that did not fit are gone.
                self.assertIn(b"\nsmall.txt 1\n", b"\n" + result.stderr)
                self.assertNotIn(b"big.bin ", result.stderr)
                self.assertNotIn(b"huge.bin ", result.stderr)

    @posix_only("POSIX permissions")
    @needs_library
    def test_permissions_give_the_systems_reason(self):
        self.make_tree("src", {"a.txt": b"a", "secret.txt": b"s", "locked/f.txt": b"f"})
        os.mkdir(self.path("ro"))
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        self.open_to_others()
        os.chmod(self.path("src/secret.txt"), 0)
        os.chmod(self.path("src/locked"), 0)
        try:
            probe = self.run_unprivileged("--version")
            self.assertExit(probe, SUCCESS)
            os.chmod(self.path("ro"), 0o555)
            result = self.run_unprivileged("pack", "src", "ro/x.rp")
            self.assertExit(result, PATH)
            self.assertIn(b"ro/x.rp: the archive cannot be created: Permission denied",
                          result.stderr)
            # Into a read-only folder: one line, not one per entry.
            result = self.run_unprivileged("unpack", "out.rp", "ro")
            self.assertExit(result, PATH)
            self.assertEqual(result.stderr,
                             b"rotpack: ro: nothing can be made in this folder: Permission "
                             b"denied\n")
            # A folder that cannot be listed stays in the archive, empty, and
            # is named so; a file that cannot be read is left out.
            result = self.run_unprivileged("pack", "src", "mine.rp")
            self.assertExit(result, OMISSIONS)
            self.assertIn(b"src/locked: the folder cannot be listed (Permission denied); it is "
                          b"kept in the archive, empty", result.stderr)
            self.assertNotIn(b"src/locked: left out", result.stderr)
            self.assertIn(b"src/secret.txt: left out: it cannot be read", result.stderr)
            listed = self.run_tool("list", "mine.rp")
            self.assertIn(b"locked/\n", listed.stdout)
            # verify has one word for what cannot be read, file or folder.
            result = self.run_unprivileged("verify", "out.rp", "src")
            self.assertExit(result, DIFFERENCES)
            self.assertIn(b"unreadable src/secret.txt", result.stdout)
            self.assertIn(b"unreadable src/locked", result.stdout)
            self.assertNotIn(b"missing", result.stdout)
        finally:
            os.chmod(self.path("ro"), 0o755)
            os.chmod(self.path("src/locked"), 0o755)

    def test_pipes_end_quietly(self):
        self.make_tree("src", {"big.bin": os.urandom(3 << 20)})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        for args in (("pack", "src", "-"), ("cat", "out.rp", "big.bin"),
                     ("unpack", "-O", "out.rp")):
            with self.subTest(args=args):
                process = self.popen_tool(*args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(len(process.stdout.read(100)), 100)
                process.stdout.close()
                _, errors = process.communicate(timeout=120)
                # As cat and tar end on SIGPIPE: quietly.
                self.assertEqual(process.returncode, 141, errors)
                self.assertEqual(errors, b"")
        self.assertEqual([n for n in os.listdir(self.scratch) if n != "src" and n != "tmp"],
                         ["out.rp"])
        result = self.run_tool("verify", "-", "src", stdin=b"")
        self.assertExit(result, USAGE)
        self.assertIn(b"verify cannot read the archive from standard input", result.stderr)

    def test_man_page_readme_and_help_agree(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "..", "docs", "rotpack.1.scd"), "rb") as page:
            man = page.read()
        with open(os.path.join(here, "..", "..", "README.md"), "rb") as readme:
            readme = readme.read()
        helped = self.run_tool("--help").stdout
        help_options = set(re.findall(rb"^  (?:-(\S), |    )--([a-z-]+)(?: ([A-Z]+))?", helped,
                                      re.M))
        man_options = section(man, b"OPTIONS")
        found = set()
        for short, short_arg, long, long_arg in re.findall(
                rb"^\*-(\S)\*(?: _([A-Z]+)_)?, \*--([a-z-]+)\*(?: _([A-Z]+)_)?$", man_options,
                re.M):
            found.add((short, long, long_arg or short_arg))
        for long, arg in re.findall(rb"^\*--([a-z-]+)\*(?: _([A-Z]+)_)?$", man_options, re.M):
            found.add((b"", long, arg))
        self.assertEqual(found, help_options)
        for _, long, _ in help_options:
            self.assertIn(b"--" + long, readme, "the README leaves out --" + long.decode())
        # Exit statuses, word for word.
        said = {}
        for code, meaning in re.findall(rb"^  (\d+)  (.*(?:\n     .*)*)",
                                        helped.split(b"Exit status:\n")[1], re.M):
            said[int(code)] = normalized(meaning)
        paged = {int(code): normalized(meaning) for code, meaning in re.findall(
            rb"^\*(\d+)\*\n((?:\t.*\n)+)", section(man, b"EXIT STATUS"), re.M)}
        self.assertEqual(paged, said)
        # What the environment holds.
        for name in re.findall(rb"^  ([A-Z_]+)  ", helped.split(b"Environment:\n")[1], re.M):
            self.assertIn(b"*" + name + b"*", section(man, b"ENVIRONMENT"))
        # One limit, said the same way.
        self.assertIn(b"257 bytes", helped)
        self.assertNotIn(b"259 bytes", helped)
        # What a command's help says of its order is what it does.
        self.assertNotIn(b"in the order given", man)

    @needs_library
    def test_options_bundle_take_zero_and_suggest(self):
        tree = self.make_tree("src", {"a.txt": b"a"})
        for args in (("-qj2",), ("-qj", "2"), ("-j", "0"), ("--jobs=0",)):
            with self.subTest(args=args):
                result = self.run_tool("pack", *args, "src", "out.rp")
                self.assertExit(result, SUCCESS)
        # A dry run writes nothing, so it asks no password at all.
        result = self.run_tool("pack", "--dry-run", "src", "dry.rp", password=None)
        self.assertExit(result, SUCCESS)
        self.assertIn(b"would pack 1 file", result.stdout)
        self.assertFalse(os.path.exists(self.path("dry.rp")))
        for args, meant in ((("help",), b"'rotpack --help'"), (("x", "a.rp"), b"'unpack'"),
                            (("PACK", "a", "b"), b"'pack'"), (("lsit", "a.rp"), b"'list'")):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertExit(result, USAGE)
                self.assertIn(b"did you mean " + meant + b"?", result.stderr)
        self.assertEqual(read_tree(tree), {"a.txt": b"a"})

    @needs_library
    def test_habits_of_unzip_and_tar(self):
        tree = self.make_tree("src", {"a.txt": b"alpha", "m5/b.txt": b"beta", "m5/c.txt": b"c"})
        self.assertExit(self.run_tool("pack", "src", "photos.rp"), SUCCESS)
        # Without TARGET: a new folder named after the archive.
        result = self.run_tool("unpack", "photos.rp")
        self.assertExit(result, SUCCESS)
        self.assertIn(b"into photos\n", result.stdout)
        self.assertEqual(read_tree(self.path("photos")), read_tree(tree))
        result = self.run_tool("unpack", "photos.rp")
        self.assertExit(result, USAGE)
        self.assertIn(b"photos: exists already", result.stderr)
        os.rename(self.path("photos.rp"), self.path("noext"))
        result = self.run_tool("unpack", "noext")
        self.assertExit(result, USAGE)
        self.assertIn(b"name a TARGET", result.stderr)
        os.rename(self.path("noext"), self.path("photos.rp"))
        # -O without members: every file, as tar -xOf.
        result = self.run_tool("unpack", "-O", "photos.rp", binary=True)
        self.assertExit(result, SUCCESS)
        # Each file once, in the order its folder was listed in, which is the
        # file system's own.
        parts = (b"alpha", b"beta", b"c")
        self.assertIn(result.stdout, {a + b + c for a in parts for b in parts for c in parts
                                      if len({a, b, c}) == 3})
        # A member that matches nothing: an error before anything is made.
        result = self.run_tool("unpack", "photos.rp", "m5", "nothere")
        self.assertExit(result, PATH)
        self.assertIn(b"nothere: not found in photos.rp", result.stderr)
        self.assertFalse(os.path.exists(self.path("m5")))

    def test_each_commands_help_is_its_own(self):
        result = self.run_tool("cat", "--help")
        self.assertExit(result, SUCCESS)
        self.assertLess(len(result.stdout.splitlines()), 15, result.stdout)
        self.assertNotIn(b"Password:", result.stdout)
        result = self.run_tool("list", "--help")
        self.assertRegex(result.stdout, rb"-v, --verbose +each file's size")
        result = self.run_tool("cat", "-v", "a.rp", "m")
        self.assertExit(result, USAGE)
        self.assertIn(b"--verbose belongs to pack, unpack, list, test and verify", result.stderr)

    @needs_library
    def test_other_passwords_may_open_an_archive_and_the_docs_say_so(self):
        self.make_tree("src", {"a.txt": b"alpha"})
        self.assertExit(self.run_tool("pack", "src", "out.rp", password="secret"), SUCCESS)
        result = self.run_tool("test", "out.rp", password="secretsecret")
        self.assertExit(result, SUCCESS)
        self.assertEqual(result.stdout.count(b"other passwords"), 1, result.stdout)
        here = os.path.dirname(os.path.abspath(__file__))
        for document in ("README.md", os.path.join("docs", "rotpack.1.scd")):
            with open(os.path.join(here, "..", "..", document), "rb") as text:
                self.assertTrue(b"secretsecret" in text.read(), document)

    @needs_library
    def test_paths_are_shown_as_typed(self):
        with open(self.path("zero"), "wb"):
            pass
        result = self.run_tool("pack", "zero", "z.rp")
        self.assertExit(result, SUCCESS)
        self.assertNotIn(self.scratch.encode(), result.stdout + result.stderr)
        self.assertIn(b"into z.rp", result.stdout)

    @posix_only(NO_LINKS)
    @needs_library
    def test_a_link_to_nothing_is_named_so(self):
        self.make_tree("src", {"a.txt": b"a"})
        os.symlink("nowhere", self.path("src/dangling"))
        result = self.run_tool("pack", "src", "out.rp")
        self.assertExit(result, OMISSIONS)
        self.assertIn(b"src/dangling: left out: it is a link that leads nowhere", result.stderr)

    @posix_only("/dev/full and a closed descriptor are POSIX's")
    @needs_library
    def test_lost_list_output_is_an_error(self):
        self.make_tree("src", {"a.txt": b"a", "sub/b.txt": b"b"})
        self.assertExit(self.run_tool("pack", "src", "out.rp"), SUCCESS)
        for options in ((), ("--json",), ("-0",), ("-v",)):
            with self.subTest(options=options, to="/dev/full"):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run(tool_command("list", *options, "out.rp"),
                                            cwd=self.scratch, env=self.env(), stdout=full,
                                            stderr=subprocess.PIPE, timeout=60)
                self.assertExit(result, PATH)
                self.assertIn(b"standard output cannot be written: No space left on device",
                              result.stderr)
            with self.subTest(options=options, to="closed"):
                result = subprocess.run(tool_command("list", *options, "out.rp"),
                                        cwd=self.scratch, env=self.env(), stdout=None,
                                        stderr=subprocess.PIPE, timeout=60,
                                        preexec_fn=lambda: os.close(1))
                self.assertExit(result, PATH)
                self.assertIn(b"standard output cannot be written: Bad file descriptor",
                              result.stderr)
        result = subprocess.run(tool_command("test", "-v", "out.rp"), cwd=self.scratch,
                                env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=60, preexec_fn=lambda: os.close(1))
        self.assertExit(result, PATH)

    def test_list_marks_paths_it_cannot_build(self):
        long_a, long_b = b"a" * 200, b"b" * 100
        archive = self.write_archive("long.rp", plain_stream(
            folders=[(0, 1, long_a), (1, 2, long_b)],
            files=[(0, b"top.txt", b"t"), (2, b"f.txt", b"x")]))
        result = self.run_tool("list", archive)
        self.assertExit(result, PATH)
        self.assertEqual(result.stdout.splitlines(), [long_a + b"/", b"top.txt"])
        self.assertEqual(result.stderr.count(b"its path cannot be built"), 2, result.stderr)
        self.assertIn(b"2 entries were not listed", result.stderr)
        result = self.run_tool("list", "-0", archive)
        self.assertExit(result, PATH)
        self.assertEqual(result.stdout.split(b"\0"), [long_a + b"/", b"top.txt", b""])

    def test_a_cut_inside_an_entry_header_is_found(self):
        password = PASSWORD.encode()
        plain = plain_stream(folders=[(0, 1, b"sub")],
                             files=[(0, b"one.txt", b"first file"), (1, b"two.txt", b"2"),
                                    (1, b"three.txt", b"third")])
        whole = scramble(plain, password)
        entries = []  # (start of an entry, end of its header, end of its data)
        at = 12 + 4 + 9 + 4
        while at < len(plain):
            _, name_length, size = struct.unpack("<HHI", plain[at:at + 8])
            entries.append((at, at + 8 + name_length, at + 8 + name_length + size))
            at += 8 + name_length + size
        checked_cut = False
        for end in block_ends(len(plain), password):
            # Where the cut falls: before the first entry (the header and the
            # table), inside an entry, or after the last (in the zero fill).
            cut_header = False
            inside = end < entries[0][0]
            for start, header_end, data_end in entries:
                if start < end < data_end:
                    if end - start < 8:
                        cut_header = plain[start:end].strip(b"\0") != b""
                    else:
                        inside = True
            expected = INVALID if inside or cut_header else SUCCESS
            with open(self.path("cut.rp"), "wb") as out:
                out.write(whole[:end])
            with self.subTest(cut=end):
                result = self.run_tool("test", "cut.rp")
                self.assertExit(result, expected)
                if cut_header:
                    self.assertIn(b"it ends inside a file entry's header", result.stderr)
                    self.assertNotIn(b"OK", result.stdout)
                    for args in (("list", "cut.rp"), ("unpack", "cut.rp", "dst%d" % end)):
                        result = self.run_tool(*args)
                        self.assertExit(result, INVALID)
                        self.assertIn(b"it ends inside a file entry's header", result.stderr)
                    checked_cut = True
        self.assertTrue(checked_cut, "no block ends inside an entry's header")

    def test_controls_in_names_are_escaped(self):
        # Stored in Windows-1252: bytes 0x90 and 0x9D read as U+0090, U+009D;
        # stored as UTF-8: CSI (U+009B), NEL (U+0085), and a right-to-left override.
        names = [b"w\x90x\x9dy.txt", "c\u009bd\u0085e.txt".encode(), "r\u202egnp.exe".encode(),
                 "i\u2066j.txt".encode()]
        archive = self.write_archive("names.rp", plain_stream(
            files=[(0, name, b"x") for name in names]))
        result = self.run_tool("list", archive)
        self.assertExit(result, SUCCESS)
        self.assertEqual(result.stdout.splitlines(),
                         [b"w\\u0090x\\u009dy.txt", b"c\\u009bd\\u0085e.txt", b"r\\u202egnp.exe",
                          b"i\\u2066j.txt"])
        result = self.run_tool("list", "--json", archive)
        self.assertExit(result, SUCCESS)
        import json
        for line in result.stdout.splitlines():
            self.assertTrue(all(ord(c) < 0x80 for c in line.decode()), line)
        self.assertEqual([json.loads(line)["path"] for line in result.stdout.splitlines()[:-1]],
                         ["w\u0090x\u009dy.txt", "c\u009bd\u0085e.txt", "r\u202egnp.exe",
                          "i\u2066j.txt"])
        result = self.run_tool("cat", archive, "c\u009bd\u0085e.txt", "nothere\u009b")
        self.assertExit(result, PATH)
        self.assertIn(b"nothere\\u009b: not found", result.stderr)


def section(man, title):
    """One section of the man page's source, up to the next."""
    return man.split(b"\n# " + title + b"\n", 1)[1].split(b"\n# ", 1)[0]


def normalized(text):
    """Text of the help or the man page, without markup, case or layout."""
    text = re.sub(rb"[*_]", b"", text)
    return b" ".join(text.split()).rstrip(b".").lower()


def run_on_terminal(args, cwd, env, answers, timeout=120, stdout_reader=None):
    """Runs the tool with a pseudo-terminal as its controlling terminal and all
    three standard streams; types each answer after the next "Password" prompt.
    With stdout_reader, standard output is a pipe instead, which that function
    reads (given its end) on a thread of its own.
    Returns (exit code, everything the terminal showed)."""
    pipe = os.pipe() if stdout_reader else None
    pid, fd = pty.fork()
    if pid == 0:
        try:
            if pipe:
                os.dup2(pipe[1], 1)
                os.close(pipe[0])
                os.close(pipe[1])
            os.chdir(cwd)
            os.execve(ROTPACK, [ROTPACK, *args], env)
        finally:
            os._exit(127)
    reader = None
    if pipe:
        os.close(pipe[1])
        reader = threading.Thread(target=stdout_reader, args=(pipe[0],))
        reader.start()
    output = b""
    try:
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 120, 0, 0))
        for number, answer in enumerate(answers, 1):
            while output.count(b"Password") < number or not output.endswith(b": "):
                output += read_chunk(fd, timeout)
            os.write(fd, answer)
        # Linux reports the end of a terminal whose other side has gone as EIO.
        while True:
            chunk = read_chunk(fd, timeout)
            if not chunk:
                break
            output += chunk
    finally:
        os.close(fd)
        if reader:
            reader.join()
            os.close(pipe[0])
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), output


def slow_read(pipe, into, chunk=64 << 10, pause=0.02):
    """Reads a pipe to its end a chunk at a time, pausing between chunks."""
    while True:
        data = os.read(pipe, chunk)
        if not data:
            return
        into += data
        time.sleep(pause)


def read_chunk(fd, timeout):
    """The next bytes the terminal shows; b"" once it has closed."""
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        raise AssertionError("the tool showed nothing for %d seconds" % timeout)
    try:
        return os.read(fd, 4096)
    except OSError as error:
        if error.errno != errno.EIO:
            raise
        return b""


def main():
    global ROTPACK, WINE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rotpack", required=True, help="the built rotpack executable")
    parser.add_argument("--wine", help="Wine's loader, to run a Windows build of the tool")
    known, rest = parser.parse_known_args()
    ROTPACK = os.path.abspath(known.rotpack)
    if known.wine:
        WINE = known.wine
        # Wine reads the environment (the password in it) in the locale's
        # character set.
        os.environ.setdefault("WINEDEBUG", "-all")
        if "UTF-8" not in os.environ.get("LC_ALL", os.environ.get("LANG", "")).upper():
            os.environ["LC_ALL"] = "C.UTF-8"
        # The first program started brings up Wine's own services, which
        # would keep a case's output pipes open: they start here, on no pipe.
        subprocess.run(tool_command("--version"), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
