#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Regenerates the pictures under docs/sheets/ from the built-in sample: one compare sheet per
# operation alone, one with all of them, and the cleanup's zone view. Labels use the command's
# own bitmap font, so the same build gives the same pixels on every machine.
#   tools/make-docs.sh            (after tools/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
nerivo=build/nerivo
[ -x "$nerivo" ] || { echo "build the command first (tools/build.sh)" >&2; exit 1; }
out=docs/sheets
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Half HD: the distances below are pixels of a 1080-line frame, so 2 of them are 1 pixel here.
"$nerivo" sample "$work/sample.png" --size 960x540
crop=200,50,560,420 # the head's top with its strands, both shoulders with the fur and the band

sheet() {
    local name=$1
    shift
    "$nerivo" render "$work/sample.png" "$work/$name.png" --quiet "$@"
    "$nerivo" compare "$work/sample.png" "$work/$name.png" "$out/$name.png" --crop "$crop" \
        --bundled-font
    echo "$out/$name.png: $*"
}
# The clean colour as picked from the sample's screen.
screen=0.08,0.86,0.14
sheet cleanup --clean-color $screen
sheet cleanup-tolerance-0.15 --clean-color $screen --clean-tolerance 0.15
sheet smooth --smooth 6
sheet choke --choke 1
sheet feather --feather 4
sheet all --clean-color $screen --clean-tolerance 0.15 --smooth 4 --choke 0.5 --feather 2

"$nerivo" render "$work/sample.png" "$work/zones.png" --view zones --clean-color $screen --quiet
oiiotool --nosoftwareattrib "$work/zones.png" --cut 560x420+200+50 --ch R,G,B -d uint8 -o "$out/zones.png"
echo "$out/zones.png: --view zones --clean-color $screen"
