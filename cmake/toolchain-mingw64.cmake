# SPDX-License-Identifier: BSD-3-Clause
# Cross-builds for 64-bit Windows with Debian's MinGW-w64 GCC (g++-mingw-w64-x86-64-posix, the
# POSIX thread model: std::thread and std::mutex need it). tools/build-windows.sh uses it:
#
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_nerivo_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_nerivo_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_nerivo_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_nerivo_mingw}-windres)

# GCC does not align Windows x64 stack frames to 32 bytes, yet spills AVX registers with aligned
# moves: the assembler turns every aligned vector move into an unaligned one, which costs
# nothing on aligned data and cannot fault on a misaligned spill slot.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

set(CMAKE_FIND_ROOT_PATH /usr/${_nerivo_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, which the build finds on the build machine.
find_program(NERIVO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NERIVO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${NERIVO_WINE})
endif()
