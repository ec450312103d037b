#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Interleaved A/B pairs of the render benchmarks of two builds, each run in a fresh process, the
# order within a pair alternating, so that drift in the machine's load falls on both alike.
#
#   bench/ab-render.sh OLD_BUILD_DIR NEW_BUILD_DIR [PAIRS] [CPUS] [BENCHMARK...]
#
# Both build directories are configured with NERIVO_BUILD_BENCH=ON; each run loads its own
# build's bundle (a copy of a build serves as well: bench/render/ and Nerivo.ofx.bundle side by
# side). PAIRS defaults to 7; CPUS, unless "all", pins every run to those cores with taskset (e.g.
# 0,1). BENCHMARK names default to the copy floor and the four whole renders. Prints, per
# benchmark, the median over the pairs of each build's real time (in each process the fastest of
# three repetitions) and new / old.
set -euo pipefail
source "$(dirname "$0")/../tools/two-builds.sh"

two_builds "$0" "$@"
pairs=${3:-7}
cpus=${4:-all}
shift $(($# < 4 ? $# : 4))
benchmarks=("$@")
if [[ ${#benchmarks[@]} -eq 0 ]]; then
    benchmarks=(BM_copyFrame BM_renderPassThrough BM_renderRefine BM_renderComplete
        BM_renderCompleteTiled)
fi
pin=()
if [[ $cpus != all ]]; then
    pin=(taskset -c "$cpus")
fi

# The real time in milliseconds of one benchmark in a fresh process of one build: the fastest of
# three repetitions, which load from elsewhere on a shared machine can only slow down.
run() { # build, benchmark
    "${pin[@]}" "$1/bench/render/nerivo_render_bench" --bundle="$1/Nerivo.ofx.bundle" \
        --benchmark_filter="^$2/" --benchmark_repetitions=3 \
        --benchmark_format=csv 2>/dev/null \
        | awk -F, -v name="\"$2/real_time\"" '$1 == name {
              t = $3; u = $5; gsub(/"/, "", u)
              if (u == "ns") t /= 1e6; else if (u == "us") t /= 1e3; else if (u == "s") t *= 1e3
              if (best == "" || t < best) best = t }
          END { print best }'
}

printf '%-24s %10s %10s %8s\n' benchmark "old ms" "new ms" "new/old"
for bm in "${benchmarks[@]}"; do
    times=()
    side() { times+=("$1 $(run "${!1}" "$bm")"); }
    interleaved "$pairs" side
    ma=$(printf '%s\n' "${times[@]}" | awk '$1 == "old" { print $2 }' | median)
    mb=$(printf '%s\n' "${times[@]}" | awk '$1 == "new" { print $2 }' | median)
    printf '%-24s %10.2f %10.2f %8.3f\n' "$bm" "$ma" "$mb" "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print b / a }')"
done
