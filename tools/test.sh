#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets everything up, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh test
tools/build.sh -DNERIVO_BUILD_TESTS=ON
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=$?
# ctest shows a test's output only when it fails: the reason a test skipped itself (the farm
# test without Slurm, say) is said here.
log=build/Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
    grep -h '^SKIPPED: ' "$log" | sed 's/^/note: a test was skipped: /' || true
fi
exit "$status"
