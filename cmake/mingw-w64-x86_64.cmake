# Cross-builds rotpack.dll and the test executables for 64-bit Windows with
# MinGW-w64 on a Linux host:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ROTPACK_MINGW_TRIPLET x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model
# of this GCC lacks. Its winpthread runtime is linked statically like the
# rest, so nothing outside Windows itself is needed at run time.
set(CMAKE_C_COMPILER ${ROTPACK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ROTPACK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ROTPACK_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${ROTPACK_MINGW_TRIPLET}-dlltool)

# Headers and libraries come from the MinGW sysroot only; programs (the
# compilers, code generators) from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${ROTPACK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable carries its C and C++ runtime, so it runs on a bare
# Windows (or a fresh Wine prefix) without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
