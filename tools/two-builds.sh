# SPDX-License-Identifier: BSD-3-Clause
# Sourced by the scripts that set two builds side by side (tools/compare-renders.sh,
# bench/ab-render.sh, bench/host-table.sh): their usage, the two build folders, interleaved runs
# and a median.

# Sets old and new to the absolute paths of the first two arguments; without two, prints the
# calling script's header comment (from its third line to the first line that is not a comment)
# and exits 2.
two_builds() { # script, arguments...
    local script=$1
    shift
    if (($# < 2)); then
        awk 'NR < 3 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$script"
        exit 2
    fi
    old=$(cd "$1" && pwd)
    new=$(cd "$2" && pwd)
}

# Calls `RUN old` and `RUN new` RUNS times each, alternating which goes first, so that drift in the
# machine's load falls on both builds alike.
interleaved() { # runs, run
    local i
    for ((i = 0; i < $1; ++i)); do
        if ((i % 2 == 0)); then
            "$2" old
            "$2" new
        else
            "$2" new
            "$2" old
        fi
    done
}

# The median of the numbers on standard input, one per line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
