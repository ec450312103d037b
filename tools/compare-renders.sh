#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Renders one table of cases with two builds and compares the files they write, byte for byte:
# a change meant to keep every result must leave every checksum as it was.
#
#   tools/compare-renders.sh OLD_BUILD_DIR NEW_BUILD_DIR [WORK_DIR]
#
# Each build directory holds the `nerivo` command and its Nerivo.ofx.bundle. The table: the
# built-in sample at 1283×721 and 3840×2160; 8, 16 bit and float; six settings (pass-through,
# refinement, cleanup, both, the largest distances, a choke alone); whole and in 300×171 tiles;
# premultiplied and unpremultiplied (144 cases); then opaque sources and a render scale of 0.5.
# Exits 1 when any file differs. The old build's files stay in WORK_DIR and are not rendered again
# by a later comparison there.
set -euo pipefail
source "$(dirname "$0")/two-builds.sh"

two_builds "$0" "$@"
work=${3:-$(mktemp -d)}
mkdir -p "$work"

settings=(
    "pass:"
    "refine:--smooth 3 --choke 2 --feather 4"
    "clean:--clean"
    "both:--smooth 3 --choke 2 --feather 4 --clean"
    "largest:--smooth 25 --choke -50 --feather 100 --clean-protect 50 --clean-range 200"
    "choke:--choke 5"
)

# The options given, with --tile TILE unless TILE is "whole".
tiled() {
    local tile=$1
    shift
    echo "$*" "$([[ $tile != whole ]] && echo "--tile $tile")"
}

# One case per line: name, size, then the render's options.
cases() {
    local size depth setting tile premult
    for size in 1283x721 3840x2160; do
        for depth in 8 16 float; do
            for setting in "${settings[@]}"; do
                for tile in whole 300x171; do
                    for premult in premultiplied unpremultiplied; do
                        echo "$size-$depth-${setting%%:*}-$tile-$premult|$size|$(tiled $tile \
                            --depth $depth --premult $premult ${setting#*:})"
                    done
                done
            done
        done
    done
    for depth in 8 16 float; do
        for setting in "${settings[@]:1:3}"; do
            echo "1283x721-$depth-${setting%%:*}-whole-opaque|1283x721|--depth $depth --premult opaque ${setting#*:}"
            for tile in whole 300x171; do
                echo "1283x721-$depth-${setting%%:*}-$tile-scale0.5|1283x721|$(tiled $tile \
                    --depth $depth --scale 0.5 ${setting#*:})"
            done
        done
    done
}

for size in 1283x721 3840x2160; do
    [[ -f $work/sample-$size.exr ]] || "$old/nerivo" sample --size "$size" "$work/sample-$size.exr"
done

render() { # build, label
    local build=$1 label=$2 name size options
    mkdir -p "$work/$label"
    while IFS='|' read -r name size options; do
        # shellcheck disable=SC2086
        "$build/nerivo" render -q --bundle "$build/Nerivo.ofx.bundle" $options \
            "$work/sample-$size.exr" "$work/$label/$name.exr"
    done < <(cases)
}

# The old build's files are kept: a later comparison in the same WORK_DIR renders only the new.
[[ -f $work/old.md5 ]] || render "$old" old
rm -rf "$work/new"
render "$new" new

# Checksums per build, kept beside the files; the case names line them up.
for label in old new; do
    [[ $label == old && -f $work/old.md5 ]] && continue
    (cd "$work/$label" && md5sum -- *.exr) > "$work/$label.md5"
done
total=$(wc -l < "$work/old.md5")
if diff "$work/old.md5" "$work/new.md5" > "$work/differences"; then
    echo "$total of $total cases byte-identical (files in $work)"
else
    echo "cases that differ (old <, new >):"
    cat "$work/differences"
    exit 1
fi
