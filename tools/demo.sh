#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets everything up, builds, writes the built-in sample frame and renders it through the
# built Nerivo.ofx with cleanup, smoothing, choke and feather switched on.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh build
tools/build.sh -DNERIVO_BUILD_TESTS=OFF
mkdir -p out
build/nerivo sample out/sample.png
build/nerivo render out/sample.png out/refined.png \
    --clean --smooth 2 --choke 1 --feather 1.5
echo "wrote out/sample.png (input) and out/refined.png (result)"
