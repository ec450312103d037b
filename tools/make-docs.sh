#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Regenerates the pictures under docs/sheets/ from the built-in sample: the settings nerivo
# suggest gives for it, the cleanup at the default tolerance, each refinement alone, and the
# zone view of the suggested cleanup. Labels use the command's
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
# Settings a user keeps: those nerivo suggest measures on the frame. The default tolerance, for
# the guide's warning, with the clean colour picked from the sample's screen.
"$nerivo" suggest "$work/sample.png" >"$work/suggestion.txt"
sheet cleanup --suggested
screen=0.08,0.86,0.14
sheet cleanup-tolerance-0.3 --clean-color $screen --clean-tolerance 0.3
# Each refinement alone, large enough to see what it does.
sheet smooth --smooth 6
sheet choke --choke 1
sheet feather --feather 4

"$nerivo" render "$work/sample.png" "$work/zones.png" --view zones --suggested --quiet
oiiotool --nosoftwareattrib "$work/zones.png" --cut 560x420+200+50 --ch R,G,B -d uint8 -o "$out/zones.png"
echo "$out/zones.png: --view zones --suggested"
head -1 "$work/suggestion.txt"
