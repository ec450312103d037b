#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets everything up, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh test
tools/build.sh -DNERIVO_BUILD_TESTS=ON
# Many test processes run at once, each with its own OpenMP team: idle workers that sleep
# instead of spinning keep them from starving one another. No result depends on it.
OMP_WAIT_POLICY=PASSIVE ctest --test-dir build --output-on-failure -j "$(nproc)"
