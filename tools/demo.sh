#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets everything up, builds, writes the built-in sample frame, prints the settings nerivo
# suggest measures on it and renders it through the built Nerivo.ofx with them.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh build
tools/build.sh -DNERIVO_BUILD_TESTS=OFF
mkdir -p out
build/nerivo sample out/sample.png
build/nerivo suggest out/sample.png
build/nerivo render out/sample.png out/refined.png --suggested
echo "wrote out/sample.png (input) and out/refined.png (result)"
