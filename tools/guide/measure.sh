#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The figures behind the parameter advice in docs/guide.md: degrades a photograph with a
# reference matte as a keyer leaves it, renders it with each setting and prints the mean
# absolute alpha error against the reference (edge band, soft band, background, whole frame).
#   tools/guide/measure.sh PHOTO REFERENCE_MATTE
set -euo pipefail
cd "$(dirname "$0")/../.."
photo=$1 reference=$2
nerivo=build/nerivo
[ -x "$nerivo" ] || { echo "build the command first (tools/build.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++17 tools/guide/matte-error.cpp -o "$work/matte-error" \
    $(pkg-config --cflags --libs OpenImageIO)
"$work/matte-error" degrade "$photo" "$reference" "$work/keyed.png"
screen=$("$work/matte-error" pick "$photo" "$reference")
height=$(oiiotool --info "$photo" | sed -E 's/.* x *([0-9]+),.*/\1/;q')
echo "screen colour picked near the edge: $screen; frame height $height lines"
printf '%-44s %8s %8s %8s %8s\n' setting band soft backgr whole
measure() {
    local name=$1
    shift
    "$nerivo" render "$work/keyed.png" "$work/out.png" "$@"
    printf '%-44s %8s %8s %8s %8s\n' "$name" $("$work/matte-error" error "$reference" "$work/out.png")
}
measure "keyed, untouched"
measure "cleanup, defaults (pure green)" --clean
measure "cleanup, picked colour, tol 0.3" --clean-color "$screen"
for t in 0.1 0.15 0.2 0.25 0.3 0.4; do
    measure "cleanup, picked, tol $t" --clean-color "$screen" --clean-tolerance $t
done
for t in 0.15 0.3; do
    for p in 0 5 10 20 30; do
        measure "cleanup, picked, tol $t, protect $p" --clean-color "$screen" \
            --clean-tolerance $t --clean-protect $p
    done
done
for r in 5 20 60 120; do
    measure "cleanup, picked, tol 0.15, range $r" --clean-color "$screen" --clean-tolerance 0.15 \
        --clean-range $r
done
for c in 0.25 0.5 1 2 -0.5; do
    measure "choke $c" --choke $c
done
for op in smooth feather; do
    for v in 0.5 1 1.5 2 2.5 2.8 3 3.2 3.5 4 5 6 8; do
        measure "$op $v" --$op $v
    done
done
measure "all: picked tol 0.15, smooth 3, feather 3" --clean-color "$screen" \
    --clean-tolerance 0.15 --smooth 3 --feather 3
measure "all + choke 0.5" --clean-color "$screen" --clean-tolerance 0.15 --smooth 3 \
    --feather 3 --choke 0.5
