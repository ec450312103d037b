#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what a job of Nerivo needs on Debian 12. Safe to run again.
#
#   tools/setup-debian.sh [GROUP...]     (default: test)
#
#   build   compiler, CMake, the libraries of the plug-in and the `nerivo` command
#   test    build + GoogleTest, Slurm and munge (the farm test starts a one-node cluster)
#   bench   test + Google Benchmark and the OpenCV peers it compares against
#   windows the MinGW-w64 cross compiler and Wine (tools/build-windows.sh)
#   ci      bench + clang with its sanitizer, fuzzer and OpenMP runtimes (sanitizer, race and
#           fuzz builds of .ci/run) and OpenGL's headers (the SDK's example plug-ins)
set -euo pipefail

# Debian's OpenImageIO CMake config names the command-line tools as imported targets and fails
# the configure step when they are missing, so the tools belong to the build group. The compare
# sheet labels its panels in DejaVu Sans when the font is there.
build=(
    build-essential cmake ninja-build pkg-config
    libopenimageio-dev openimageio-tools libcli11-dev libtbb-dev fonts-dejavu-core
)
# The farm test runs its own munged, slurmctld and slurmd in a scratch folder, on ports of its
# own; the services the packages install are left alone.
test=(libgtest-dev libgmock-dev slurm-wlm munge)
bench=(libbenchmark-dev libopencv-dev)
# libomp-dev brings clang's OpenMP runtime and its Archer tool, which the race check needs:
# ThreadSanitizer cannot see into GCC's libgomp. llvm brings llvm-symbolizer, without which
# sanitizer reports name no source lines. The OpenFX SDK's example plug-ins, which the sdk step
# builds, draw their overlays with OpenGL.
ci=(clang libclang-rt-dev libomp-dev llvm libgl-dev)
# The POSIX thread model of the cross compiler: the plug-in's std::thread and std::mutex need it.
# wine brings the wine64 command that runs the Windows test programs without a display;
# googletest, the sources of GoogleTest, built for them with the cross compiler.
windows=(g++-mingw-w64-x86-64-posix wine wine64 googletest)

[ $# -eq 0 ] && set -- test
packages=()
for group in "$@"; do
    case "$group" in
        build) packages+=("${build[@]}") ;;
        test) packages+=("${build[@]}" "${test[@]}") ;;
        bench) packages+=("${build[@]}" "${test[@]}" "${bench[@]}") ;;
        ci) packages+=("${build[@]}" "${test[@]}" "${bench[@]}" "${ci[@]}") ;;
        windows) packages+=(cmake ninja-build "${windows[@]}") ;;
        *)
            echo "usage: $0 [build|test|bench|ci|windows]..." >&2
            exit 2
            ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
