#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Renders a shot on a Slurm cluster as one job array: each array task renders one chunk of
# consecutive frames with `nerivo render IN OUT --frames A-B`, on a node of its own.
#
#   tools/slurm-render.sh [--chunk N] [--wait] [--sbatch-option OPT]... IN OUT FIRST-LAST [-- RENDER OPTIONS]
#
#   --chunk N            frames per array task (default 25)
#   --wait               wait until every task has ended; the exit status is then the worst
#                        task's (0 when every frame of every chunk succeeded)
#   --sbatch-option OPT  passed to sbatch as it is (repeatable), e.g. --sbatch-option=--partition=comp
#   RENDER OPTIONS       passed to every `nerivo render` (e.g. --clean --choke 0.5 --skip-existing)
#
# The nerivo command is $NERIVO, or nerivo on the nodes' PATH. IN and OUT are frame patterns
# (shot.####.exr) that every node must reach under the same path. Each task writes its log to
# nerivo-JOB_TASK.log in the folder sbatch is run from. sbatch's own SBATCH_* environment
# variables (SBATCH_PARTITION, SBATCH_ACCOUNT, ...) apply as usual.
#
# Slurm runs this same script for each task, with --task and SLURM_ARRAY_TASK_ID set.
#SBATCH --job-name=nerivo
#SBATCH --output=nerivo-%A_%a.log
#SBATCH --exclusive
set -euo pipefail

usage() {
    sed -n '3,19p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

# One array task: the chunk of FIRST-LAST that its index names.
if [ "${1:-}" = "--task" ]; then
    shift
    in=$1 out=$2 first=$3 last=$4 chunk=$5
    shift 5
    [ "${1:-}" = "--" ] && shift
    index=${SLURM_ARRAY_TASK_ID:?"--task runs inside a Slurm array job only"}
    a=$((first + index * chunk))
    b=$((a + chunk - 1))
    [ "$b" -gt "$last" ] && b=$last
    echo "nerivo: task $index on $(hostname): frames $a-$b" >&2
    exec "${NERIVO:-nerivo}" render "$in" "$out" --frames "$a-$b" "$@"
fi

chunk=25
wait=()
sbatch_options=()
while [ $# -gt 0 ]; do
    case "$1" in
    --chunk) chunk=${2:?}; shift 2 ;;
    --chunk=*) chunk=${1#*=}; shift ;;
    --wait) wait=(--wait); shift ;;
    --sbatch-option) sbatch_options+=("${2:?}"); shift 2 ;;
    --sbatch-option=*) sbatch_options+=("${1#*=}"); shift ;;
    -h|--help) usage ;;
    --) break ;;
    -*) echo "slurm-render: unknown option $1" >&2; usage ;;
    *) break ;;
    esac
done
[ $# -ge 3 ] || usage
in=$1 out=$2 range=$3
shift 3
[ "${1:-}" = "--" ] && shift

if ! [[ $range =~ ^(-?[0-9]+)-(-?[0-9]+)$ ]]; then
    echo "slurm-render: the frame range must be FIRST-LAST, not '$range'" >&2
    exit 2
fi
first=${BASH_REMATCH[1]} last=${BASH_REMATCH[2]}
if [ "$last" -lt "$first" ]; then
    echo "slurm-render: reversed frame range '$range'" >&2
    exit 2
fi
if ! [[ $chunk =~ ^[0-9]+$ ]] || [ "$chunk" -lt 1 ]; then
    echo "slurm-render: --chunk must be a positive whole number, not '$chunk'" >&2
    exit 2
fi
tasks=$(((last - first) / chunk + 1))

echo "slurm-render: frames $first-$last in $tasks chunks of up to $chunk" >&2
exec sbatch "${wait[@]}" --array="0-$((tasks - 1))" "${sbatch_options[@]}" \
    "$0" --task "$in" "$out" "$first" "$last" "$chunk" -- "$@"
