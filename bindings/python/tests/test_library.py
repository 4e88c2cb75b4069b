"""Where the library is looked for: ROTPACK_LIBRARY, then beside the
package, then the system's loader. Each case runs in a fresh interpreter."""

from __future__ import annotations

import glob
import os
import shutil
import subprocess
import sys
import unittest

import rotpack
from support import TempDirTest

PROBE = (
    "import rotpack\n"
    "try:\n"
    "    print(rotpack.library_path())\n"
    "except rotpack.LibraryNotFound as error:\n"
    "    print('LibraryNotFound:', error)\n"
)


@unittest.skipIf(sys.platform == "win32", "the cases use the POSIX loader's search path")
class Loading(TempDirTest):
    def setUp(self) -> None:
        super().setUp()
        self.library = os.path.realpath(rotpack.library_path())
        if not os.path.isabs(rotpack.library_path()):
            self.skipTest("the library came from the system's loader")
        self.package = os.path.dirname(rotpack.__file__)

    def probe(self, package_parent: str, **environment: str) -> str:
        unset = ("ROTPACK_LIBRARY", "LD_LIBRARY_PATH")
        env = {k: v for k, v in os.environ.items() if k not in unset}
        env.update(environment)
        env["PYTHONPATH"] = package_parent
        result = subprocess.run(
            [sys.executable, "-c", PROBE],
            env=env,
            cwd=self.dir,
            capture_output=True,
            text=True,
            check=True,
        )
        return result.stdout.strip()

    def unbundled_copy(self) -> str:
        """The package's Python files alone, as a source checkout has them."""
        parent = self.path("unbundled")
        os.makedirs(os.path.join(parent, "rotpack"))
        for name in glob.glob(os.path.join(self.package, "*.py")):
            shutil.copy(name, os.path.join(parent, "rotpack"))
        return parent

    def test_the_environment_variable_comes_first_and_alone(self) -> None:
        not_a_library = self.path("text.so")
        with open(not_a_library, "w") as out:
            out.write("not a library\n")
        parent = os.path.dirname(self.package)
        refused = "LibraryNotFound: the library named by ROTPACK_LIBRARY"
        cases = [
            ("the library itself", self.library, self.library),
            ("a missing file", self.path("missing.so"), refused),
            ("a file that is no library", not_a_library, refused),
        ]
        for name, chosen, expected in cases:
            with self.subTest(name):
                # The library's folder on the loader's path changes nothing:
                # a named file that fails is never replaced by another.
                shown = self.probe(
                    parent, ROTPACK_LIBRARY=chosen, LD_LIBRARY_PATH=os.path.dirname(self.library)
                )
                self.assertTrue(shown.startswith(expected), shown)
                if expected != self.library:
                    self.assertIn(chosen, shown)

    def test_a_bundled_copy_comes_before_the_system(self) -> None:
        bundled = os.path.join(self.package, "librotpack.so.1")
        if not os.path.exists(bundled):
            self.skipTest("this copy of the package bundles no library")
        self.assertEqual(self.probe(os.path.dirname(self.package)), bundled)

    def test_the_system_loader_comes_last(self) -> None:
        parent = self.unbundled_copy()
        folder = self.path("lib")
        os.makedirs(folder)
        shutil.copy(self.library, os.path.join(folder, "librotpack.so.1"))
        self.assertEqual(self.probe(parent, LD_LIBRARY_PATH=folder), "librotpack.so.1")
        # Importing needs no library; the first use says what was tried.
        shown = self.probe(parent, LD_LIBRARY_PATH=self.path("empty"))
        if shown == "librotpack.so.1":
            self.skipTest("a copy of the library is installed on this system")
        self.assertTrue(shown.startswith("LibraryNotFound:"), shown)
        self.assertIn("librotpack.so.1", shown)
        self.assertIn("ROTPACK_LIBRARY", shown)


if __name__ == "__main__":
    unittest.main()
