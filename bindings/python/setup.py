"""The wheel bundles the shared library, so it is a platform wheel: tagged
py3-none-<platform>, since the Python code itself runs on any Python 3.9+.

Building the wheel builds the library too, with CMake, from the project this
folder belongs to (two levels up), into the build folder setuptools uses, and
bundles it beside the package:

    /usr/bin/python3 -m build --wheel --no-isolation bindings/python

ROTPACK_LIBRARY_FILE names a library already built to bundle instead (no
CMake run); ROTPACK_SOURCE_DIR names the project when this folder was copied
elsewhere.
"""

import os
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1
    from wheel.bdist_wheel import bdist_wheel

LIBRARY = "rotpack.dll" if sys.platform == "win32" else "librotpack.so.1"
HERE = os.path.dirname(os.path.abspath(__file__))


class BundledLibraryDistribution(Distribution):
    # Installs the package beside platform code (platlib), not as pure Python.
    def has_ext_modules(self):
        return True


def _project_root():
    root = os.environ.get("ROTPACK_SOURCE_DIR") or os.path.normpath(os.path.join(HERE, "..", ".."))
    if not os.path.isfile(os.path.join(root, "include", "rotpack", "rotpack.h")):
        sys.exit(
            "setup.py: the rotpack project is not at %s; set ROTPACK_SOURCE_DIR to it, "
            "or ROTPACK_LIBRARY_FILE to a library already built" % root
        )
    return root


def _built_library(build_temp):
    """The library to bundle: the one ROTPACK_LIBRARY_FILE names, or a fresh
    Release build of the project's library target alone."""
    given = os.environ.get("ROTPACK_LIBRARY_FILE")
    if given:
        if not os.path.isfile(given):
            sys.exit("setup.py: ROTPACK_LIBRARY_FILE names no file: %s" % given)
        return given
    cmake = shutil.which("cmake")
    if cmake is None:
        sys.exit("setup.py: building the library needs cmake (Debian: apt-get install cmake g++)")
    build = os.path.join(os.path.abspath(build_temp), "library")
    configure = [
        cmake, "-S", _project_root(), "-B", build, "-DCMAKE_BUILD_TYPE=Release",
        "-DROTPACK_BUILD_TESTS=OFF", "-DROTPACK_BUILD_TOOL=OFF",
    ]
    jobs = str(min(os.cpu_count() or 1, 4))
    subprocess.check_call(configure)
    subprocess.check_call([cmake, "--build", build, "--target", "rotpack", "-j", jobs])
    for folder, _, files in os.walk(build):
        if LIBRARY in files:
            return os.path.join(folder, LIBRARY)
    sys.exit("setup.py: the build made no %s" % LIBRARY)


class BuildWithLibrary(build_py):
    """Copies the package and, beside it, the library built for it."""

    def run(self):
        super().run()
        build_temp = self.get_finalized_command("build").build_temp
        library = _built_library(build_temp)
        target = os.path.join(self.build_lib, "rotpack", LIBRARY)
        # The real file, not a link: the wheel must hold the bytes.
        shutil.copyfile(os.path.realpath(library), target)

    def get_outputs(self, include_bytecode=1):
        return super().get_outputs(include_bytecode) + [
            os.path.join(self.build_lib, "rotpack", LIBRARY)
        ]


class PlatformWheel(bdist_wheel):
    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(
    package_dir={"": "src"},
    packages=["rotpack"],
    package_data={"rotpack": ["py.typed"]},
    include_package_data=False,
    distclass=BundledLibraryDistribution,
    cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel},
)
