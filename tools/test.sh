#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets everything up, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh test
tools/build.sh -DNERIVO_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"
