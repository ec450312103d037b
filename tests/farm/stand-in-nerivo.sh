#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Speaks the part of nerivo's command line that a farm job uses, without rendering: `sample F`
# writes a file, `render IN OUT --frames A-B [OPTIONS]` writes, for each frame of A-B, OUT's
# file (#### is the frame in four digits) holding the frame's input name and the options. It
# lets the farm test run a real Slurm job array before the command itself renders ranges.
set -euo pipefail
case "${1:-}" in
sample)
    echo "sample" >"$2"
    ;;
render)
    in=$2 out=$3
    shift 3
    [ "${1:-}" = "--frames" ] || { echo "stand-in: expected --frames after IN OUT" >&2; exit 2; }
    range=$2
    shift 2
    first=${range%-*} last=${range#*-}
    for ((f = first; f <= last; f++)); do
        frame=$(printf '%04d' "$f")
        source=${in//####/$frame}
        [ -f "$source" ] || { echo "stand-in: frame $f: no $source" >&2; exit 1; }
        echo "$source $*" >"${out//####/$frame}"
    done
    ;;
*)
    echo "stand-in: unknown command ${1:-}" >&2
    exit 2
    ;;
esac
