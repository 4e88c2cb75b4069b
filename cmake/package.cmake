# The Debian package: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package does both) gives
# rotpack_<version>_amd64.deb, holding everything `cmake --install` installs.
set(ROTPACK_PACKAGE_MAINTAINER "the rotpack developers <rotpack@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rotpack)
set(CPACK_PACKAGE_VENDOR "the rotpack developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "pack a file or a directory tree into one archive scrambled under a password")
set(CPACK_PACKAGE_DESCRIPTION
  "rotpack packs a single file or a whole directory tree into one archive file,
scrambled under a password, and unpacks, lists, tests and verifies such
archives. The scrambling hides the content from a casual look; it is not
encryption.

The package holds the rotpack tool with its man page and bash, zsh and fish
completions, the shared library librotpack.so.1 with its C++ header, and the
CMake and pkg-config files that let hosts build against the library.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ROTPACK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the binaries' own needs (dpkg-shlibdeps, in dpkg-dev);
# the shlibs file lets other packages depend on this library in turn.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# dpkg refreshes the loader's cache through this trigger once for all
# packages installed together.
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
