#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Cross-builds the plug-in for 64-bit Windows with Debian's MinGW-w64 GCC into
# ./build-windows/Nerivo.ofx.bundle/Contents/Win64/Nerivo.ofx, and the render-cases test program
# beside it. Installs what it needs (the `windows` group of tools/setup-debian.sh).
#
#   tools/build-windows.sh [--check] [CMAKE_ARG...]
#
# --check then runs the Windows test programs under Wine (no display needed), renders the cases
# with the Windows build there and with the Linux build (./build, built here if it is missing),
# and compares every output byte for byte. With --bundle-into DIR the Win64 binary is also copied into the bundle DIR (e.g. the
# Linux build's build/Nerivo.ofx.bundle), so that one bundle serves both systems.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
into=""
while [ $# -gt 0 ]; do
    case "$1" in
    --check) check=1 ;;
    --bundle-into)
        into=$2
        shift
        ;;
    *) break ;;
    esac
    shift
done

tools/setup-debian.sh windows
# The toolchain is a first-configure choice; CMake keeps it in the cache from then on.
toolchain=()
[ -f build-windows/CMakeCache.txt ] || toolchain=(--toolchain cmake/toolchain-mingw64.cmake)
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" \
    -DNERIVO_BUILD_CLI=OFF -DNERIVO_BUILD_TESTS=ON "$@"
cmake --build build-windows -j 4

binary=build-windows/Nerivo.ofx.bundle/Contents/Win64/Nerivo.ofx
# The two entry points and nothing else; no DLL beyond those every Windows has.
exports=$(x86_64-w64-mingw32-objdump -p "$binary" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}' | sort | xargs)
if [ "$exports" != "OfxGetNumberOfPlugins OfxGetPlugin" ]; then
    echo "$binary exports: $exports (expected OfxGetNumberOfPlugins OfxGetPlugin)" >&2
    exit 1
fi
imports=$(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ {print $3}' | sort | xargs)
for dll in $imports; do
    case "${dll,,}" in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll) ;;
    *)
        echo "$binary needs $dll, which a Windows host's folder does not have" >&2
        exit 1
        ;;
    esac
done
echo "built $binary ($(stat -c %s "$binary") bytes; exports $exports; imports $imports)"

if [ -n "$into" ]; then
    mkdir -p "$into/Contents/Win64"
    cp "$binary" "$into/Contents/Win64/"
    echo "copied into $into/Contents/Win64/"
fi

[ "$check" -eq 1 ] || exit 0

# Wine keeps its configuration in a prefix of its own inside the build folder; its debug
# channels are off so that only the program's output is seen.
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all
if [ ! -x build/tests/portable/nerivo_render_cases_test ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DNERIVO_BUILD_TESTS=ON
fi
cmake --build build -j 4 --target nerivo_render_cases_test
rm -rf build-windows/cases-windows build-windows/cases-linux
build/tests/portable/nerivo_render_cases_test build/Nerivo.ofx.bundle build-windows/cases-linux
"$wine" build-windows/tests/portable/nerivo_render_cases_test.exe \
    'build-windows\Nerivo.ofx.bundle' 'build-windows\cases-windows'
# The host's and the plug-in's tests that are built for Windows, under Wine.
ctest --test-dir build-windows --output-on-failure --timeout 600
compared=0
for f in build-windows/cases-linux/*.raw; do
    cmp "$f" "build-windows/cases-windows/$(basename "$f")"
    compared=$((compared + 1))
done
if [ "$compared" -eq 0 ] ||
    [ "$(find build-windows/cases-windows -name '*.raw' | wc -l)" -ne "$compared" ]; then
    echo "the Linux and Windows builds wrote different sets of cases" >&2
    exit 1
fi
echo "windows: $compared cases the same as the Linux build's, byte for byte"
