"""The wheel bundles the shared library, so it is a platform wheel: tagged
py3-none-<platform>, since the Python code itself runs on any Python 3.9+.

Copy the library (librotpack.so.1, or rotpack.dll) into src/rotpack/ before
building; scripts/test-python does this in a scratch copy of this folder.
"""

import os
import sys

from setuptools import Distribution, setup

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


class PlatformWheel(bdist_wheel):
    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform

    def run(self):
        if not os.path.isfile(os.path.join(HERE, "src", "rotpack", LIBRARY)):
            sys.exit("setup.py: copy %s into src/rotpack/ first" % LIBRARY)
        super().run()


setup(
    package_dir={"": "src"},
    packages=["rotpack"],
    package_data={"rotpack": ["py.typed", LIBRARY]},
    include_package_data=False,
    distclass=BundledLibraryDistribution,
    cmdclass={"bdist_wheel": PlatformWheel},
)
