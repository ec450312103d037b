#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The render table of bench/README.md for two builds side by side: each benchmark of
# nerivo_render_host_bench in a fresh process, the two builds alternating (the order within a
# pair alternating too), on all cores and pinned to two, and the medians over the runs.
#
#   bench/host-table.sh OLD_BUILD_DIR NEW_BUILD_DIR [RUNS] [BENCHMARK...]
#
# Both build directories are configured with NERIVO_BUILD_BENCH=ON; each benchmark loads the
# bundle of its own build. RUNS defaults to 3; BENCHMARK names default to the complete render of
# every frame, whole and in tiles, float and 16-bit. TWO_CPUS (default 0,1) names the two cores.
# Prints one markdown row per benchmark: time and x_copy of each build on all cores and on two,
# and new / old; then tiles / whole of each build.
set -euo pipefail
source "$(dirname "$0")/../tools/two-builds.sh"

two_builds "$0" "$@"
runs=${3:-3}
shift $(($# < 3 ? $# : 3))
benchmarks=("$@")
if [[ ${#benchmarks[@]} -eq 0 ]]; then
    for layout in whole tiles; do
        for frame in clean grain hair noise; do
            benchmarks+=("BM_$layout/complete/$frame")
        done
        benchmarks+=("BM_$layout/complete16/grain")
    done
fi
two=${TWO_CPUS:-0,1}
for build in "$old" "$new"; do
    [[ -x $build/bench/render/nerivo_render_host_bench ]] \
        || { echo "no nerivo_render_host_bench in $build" >&2; exit 1; }
done

# "time x_copy" of one benchmark in a fresh process: build, benchmark, cpus ("all" or a list).
run() {
    local pin=()
    [[ $3 != all ]] && pin=(taskset -c "$3")
    "${pin[@]}" "$1/bench/render/nerivo_render_host_bench" --benchmark_filter="^$2\$" \
        --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null \
        | awk -F, -v name="\"$2\"" '$1 == name { print $3, $NF }'
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
declare -A figure
for b in "${benchmarks[@]}"; do
    for cpus in all "$two"; do
        : >"$tmp"/old
        : >"$tmp"/new
        side() { run "${!1}" "$b" "$cpus" >>"$tmp/$1"; }
        interleaved "$runs" side
        for side in old new; do
            figure[$b,$cpus,$side,ms]=$(awk '{ print $1 }' "$tmp/$side" | median)
            figure[$b,$cpus,$side,x]=$(awk '{ print $2 }' "$tmp/$side" | median)
        done
    done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }'; }
echo "| benchmark | all cores: old ms | x_copy | new ms | x_copy | new / old | 2 cores: old ms | x_copy | new ms | x_copy | new / old |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for b in "${benchmarks[@]}"; do
    row="| \`${b#BM_}\`"
    for cpus in all "$two"; do
        o=${figure[$b,$cpus,old,ms]} n=${figure[$b,$cpus,new,ms]}
        row+=" | $(printf %.3g "$o") | $(printf %.2f "${figure[$b,$cpus,old,x]}") | $(printf %.3g "$n")"
        row+=" | $(printf %.2f "${figure[$b,$cpus,new,x]}") | $(ratio "$n" "$o")"
    done
    echo "$row |"
done
echo
echo "| tiles / whole | all cores: old | new | 2 cores: old | new |"
echo "|---|---|---|---|---|"
for b in "${benchmarks[@]}"; do
    [[ $b == BM_tiles/* ]] || continue
    w=BM_whole/${b#BM_tiles/}
    [[ -n ${figure[$w,all,old,ms]:-} ]] || continue
    row="| \`${b#BM_tiles/}\`"
    for cpus in all "$two"; do
        for side in old new; do
            row+=" | $(ratio "${figure[$b,$cpus,$side,ms]}" "${figure[$w,$cpus,$side,ms]}")"
        done
    done
    echo "$row |"
done
