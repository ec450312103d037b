#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The figures behind docs/guide.md. Each picture with a reference alpha is degraded as a keyer
# leaves a matte (two noise seeds), rendered through the built bundle with each setting and
# scored against the reference: SAD and gradient error (Rhemann et al. 2009; see
# matte-error.cpp) and the mean absolute error in the edge band, the soft band, the background
# and the whole frame. The pictures: the built-in sample (already keyed; its reference is the
# sample without its specks), five generated subjects (long hair, fur, a hard edge, a
# semi-transparent cloth, a fine mesh) and any PHOTO REFERENCE pairs given: each photograph
# brought in front of the subjects' uneven green screen by its reference alpha (its own colour as
# the foreground), and as it stands, its own background serving as the screen.
#
#   tools/guide/measure.sh [PHOTO REFERENCE]...    (after tools/build.sh; needs libopencv-dev)
#
# Prints every setting of every picture, then the summary table of docs/guide.md. The settings
# compared: the key as it is; suggest's (`render --suggested`, from the keyed frame alone, and
# with the photograph as its plate); the guide's earlier advice (clean colour picked from the
# screen, tolerance 0.15, range 5); the best of a grid of the effect's settings and the best of
# 360 settings of the OpenCV recipe (opening, closing, erosion/dilation, Gaussian blur), both
# picked with the reference, by SAD and by gradient error.
set -euo pipefail
cd "$(dirname "$0")/../.."
nerivo=$PWD/build/nerivo
[ -x "$nerivo" ] || { echo "build the command first (tools/build.sh)" >&2; exit 1; }
[ $(($# % 2)) -eq 0 ] || { echo "usage: $0 [PHOTO REFERENCE]..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++17 tools/guide/matte-error.cpp -o "$work/matte-error" \
    $(pkg-config --cflags --libs OpenImageIO)
c++ -O2 -std=c++17 tools/guide/recipe.cpp -o "$work/recipe" $(pkg-config --cflags --libs opencv4)
c++ -O2 -std=c++17 tools/guide/steps.cpp -Iprocessing build/processing/plane/libnerivo_plane.a \
    -ltbb -o "$work/steps"
me=$work/matte-error

# One case: keyed frame, reference, plate (may be empty). Writes $dir/rows (setting figures...)
# and $dir/summary (one line of the summary table).
measure_case() {
    local name=$1 keyed=$2 ref=$3 plate=$4 dir=$work/$1
    mkdir -p "$dir"
    local height screen
    height=$(oiiotool --info "$keyed" | sed -E 's/.* x *([0-9]+),.*/\1/;q')
    # The screen beside the edge, from the photograph; the sample's is known.
    screen=0.08,0.86,0.14
    [ -n "$plate" ] && screen=$("$me" pick "$plate" "$ref")
    run() {
        local label=$1
        shift
        if "$nerivo" render "$keyed" "$dir/out.png" --quiet "$@" 2>"$dir/err"; then
            echo "$label|$("$me" error "$ref" "$dir/out.png")" >>"$dir/rows"
        else
            echo "$label failed: $(cat "$dir/err")" >&2
        fi
    }
    : >"$dir/rows"
    run "key as it is"
    run "suggest" --suggested
    [ -n "$plate" ] && run "suggest with plate" --suggested --plate "$plate"
    run "guide (0.15, range 5)" --clean-color "$screen" --clean-tolerance 0.15 --clean-range 5
    run "picked colour, the rest at defaults" --clean-color "$screen"
    for t in 0.03 0.05 0.07 0.1 0.15 0.2 0.3; do
        for r in 5 20 60; do
            run "grid: tolerance $t range $r" --clean-color "$screen" --clean-tolerance $t --clean-range $r
        done
    done
    # The refinement on top of the best cleanup by SAD.
    local best
    best=$(grep '^grid' "$dir/rows" | sort -t'|' -k2 -g | sed -n 1p | sed -E 's/grid: tolerance ([0-9.]+) range ([0-9]+)\|.*/\1 \2/')
    [ -z "$best" ] && best="0.1 20"
    set -- $best
    local bt=$1 br=$2
    for s in 0 3 6; do
        for f in 0 2 3 4 6; do
            [ $s = 0 ] && [ $f = 0 ] && continue
            run "grid: tolerance $bt range $br smooth $s feather $f" --clean-color "$screen" \
                --clean-tolerance $bt --clean-range $br --smooth $s --feather $f
            run "grid: no cleanup, smooth $s feather $f" --smooth $s --feather $f
        done
    done
    for c in 0.25 0.5 -0.5; do
        run "grid: tolerance $bt range $br choke $c" --clean-color "$screen" \
            --clean-tolerance $bt --clean-range $br --choke $c
    done
    "$work/recipe" "$keyed" "$ref" >"$dir/recipe"
    {
        echo "## $name ($height lines; screen picked $screen)"
        printf '%-52s %8s %8s %8s %8s %8s %8s\n' setting SAD gradient band soft backgr whole
        while IFS='|' read -r label figures; do
            printf '%-52s %8s %8s %8s %8s %8s %8s\n' "$label" $figures
        done <"$dir/rows"
        sed 's/^/OpenCV recipe best by /' "$dir/recipe"
        echo "suggest: $("$nerivo" suggest "$keyed" --json | sed -n 1p)"
    } >"$dir/report"
    figure() { grep -F "$1|" "$dir/rows" | sed -n 1p | cut -d'|' -f2 | awk '{printf "%s / %s", $1, $2}'; }
    local gs gg rs rg
    gs=$(grep '^grid' "$dir/rows" | sort -t'|' -k2 -g | sed -n 1p | cut -d'|' -f2 | awk '{printf "%s / %s", $1, $2}')
    gg=$(grep '^grid' "$dir/rows" | awk -F'|' '{split($2,f," "); print f[2], f[1]}' | sort -g | sed -n 1p | awk '{printf "%s / %s", $2, $1}')
    rs=$(awk '$1=="sad"{printf "%s / %s", $2, $3}' "$dir/recipe")
    rg=$(awk '$1=="grad"{printf "%s / %s", $2, $3}' "$dir/recipe")
    local plated="–"
    [ -n "$plate" ] && plated=$(figure "suggest with plate")
    echo "| $name | $(figure "key as it is") | $(figure "suggest") | $plated | $(figure "guide (0.15, range 5)") | $gs | $gg | $rs | $rg |" >"$dir/summary"
}

cases=()
"$nerivo" sample "$work/sample.png" --size 960x540 --reference "$work/sample-ref.png"
cases+=("sample|$work/sample.png|$work/sample-ref.png|")
for kind in hair fur hard cloth mesh; do
    "$me" subject $kind 960x540 "$work/$kind-photo.png" "$work/$kind-ref.png"
    for seed in 1 2; do
        "$me" degrade "$work/$kind-photo.png" "$work/$kind-ref.png" "$work/$kind-$seed.png" $seed
        cases+=("$kind seed $seed|$work/$kind-$seed.png|$work/$kind-ref.png|$work/$kind-photo.png")
    done
done
pairs=$(($# / 2))
while [ $# -gt 0 ]; do
    photo=$1 ref=$2
    shift 2
    # Rows named by their place on the command line, not by the file.
    label=photograph
    [ $pairs -gt 1 ] && label="photograph $((pairs - $# / 2))"
    base=$work/$label
    # As the test subjects: the photograph in front of the uneven screen, its plate the screen.
    "$me" composite "$photo" "$ref" "$base-screen.png" "$base-plate.png"
    for seed in 1 2; do
        "$me" degrade "$base-screen.png" "$ref" "$base-screen-$seed.png" $seed
        cases+=("$label, green screen, seed $seed|$base-screen-$seed.png|$ref|$base-plate.png")
    done
    # The photograph as it stands: its own background serves as the screen, and the specks
    # take that background's colours, which may vary more than one clean colour spans.
    for seed in 1 2; do
        "$me" degrade "$photo" "$ref" "$base-$seed.png" $seed
        cases+=("$label, own background, seed $seed|$base-$seed.png|$ref|$photo")
    done
done

# Four cases at a time: each render already spreads over the cores.
running=0
for c in "${cases[@]}"; do
    IFS='|' read -r name keyed ref plate <<<"$c"
    measure_case "$name" "$keyed" "$ref" "$plate" &
    running=$((running + 1))
    if [ $running -ge 4 ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

for c in "${cases[@]}"; do
    IFS='|' read -r name _ <<<"$c"
    cat "$work/$name/report" || echo "## $name: not measured (see above)"
    echo
done
echo "SAD / gradient error (both ÷ 1000; lower is better)"
echo
echo "| picture | key as it is | suggest | suggest, plate | guide's earlier settings | grid, best SAD | grid, best gradient | OpenCV recipe, best SAD | OpenCV recipe, best gradient |"
echo "|---|---|---|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
    IFS='|' read -r name _ <<<"$c"
    cat "$work/$name/summary" || echo "| $name | not measured |"
done
echo
echo "Values (pixels of a 1080-line frame) from which feather and smoothing change the frame:"
"$work/steps" 540 720 1080 2160
