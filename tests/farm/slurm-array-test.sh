#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Starts a one-node Slurm cluster (munged, slurmctld and slurmd, all on this machine, in a
# scratch folder, on ports of their own), renders a 4-frame shot through
# tools/slurm-render.sh as an array job of 2 chunks, and checks that the outputs equal a local
# render of the same frames. Everything it started is stopped and removed on exit.
#
#   slurm-array-test.sh NERIVO [RENDER OPTIONS...]
#
# NERIVO is the nerivo command that renders, reachable under the same path from the job.
# Exits 77 (skipped) when Slurm or munge is not installed, or when not run as root (slurmd
# must start job steps as the submitting user).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
nerivo=${1:?usage: slurm-array-test.sh NERIVO [RENDER OPTIONS...]}
shift

skip() {
    echo "SKIPPED: $*"
    exit 77
}
for tool in munged munge slurmctld slurmd sbatch sinfo; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (Debian: apt-get install slurm-wlm munge)"
done
[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root to start jobs"
# slurmd sets up its cgroup plugin at start and gives up without a cgroup file system, as in a
# chroot or a container that mounts none.
[ -e /sys/fs/cgroup/cgroup.controllers ] || [ -d /sys/fs/cgroup/cpu ] || [ -d /sys/fs/cgroup/cpu,cpuacct ] ||
    skip "no cgroup file system is mounted on /sys/fs/cgroup (slurmd cannot start without one)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nerivo-slurm.XXXXXX")
pids=()
cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
        for log in "$scratch"/log/*; do
            [ -f "$log" ] && { echo "---- $(basename "$log")"; tail -n 30 "$log"; }
        done
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch"/{munge,state,spool,log,shot,farm,local}
# Clients must reach the socket; only munged reads the key.
chmod 711 "$scratch/munge"

# munge: a key of its own, a socket in the scratch folder.
head -c 1024 /dev/urandom >"$scratch/munge/key"
chmod 600 "$scratch/munge/key"
socket=$scratch/munge/socket
munged --foreground --force --socket="$socket" --key-file="$scratch/munge/key" \
    --log-file="$scratch/log/munged.log" --pid-file="$scratch/munge/pid" \
    --seed-file="$scratch/munge/seed" >"$scratch/log/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
    munge --socket="$socket" -n >/dev/null 2>&1 && break
    sleep 0.2
done
munge --socket="$socket" -n >/dev/null || { echo "munged does not answer"; exit 1; }

# Two free ports: one for the controller, one for the node daemon.
free_port() {
    local port
    while true; do
        port=$((20000 + RANDOM % 30000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$slurmd_port" != "$ctld_port" ] || slurmd_port=$((ctld_port + 1))

node=$(hostname -s)
# The node as slurmd sees it, so that the controller does not drain it for a mismatch.
hardware=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]* //')
user=$(id -un)
conf=$scratch/slurm.conf
cat >"$conf" <<CONF
ClusterName=nerivotest
SlurmctldHost=$node(127.0.0.1)
SlurmUser=$user
SlurmdUser=$user
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=farm Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$conf

slurmctld -D -f "$conf" >"$scratch/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$conf" -N "$node" >"$scratch/log/slurmd.out" 2>&1 &
pids+=($!)

for _ in $(seq 1 60); do
    state=$(sinfo -h -n "$node" -o %t 2>/dev/null || true)
    [ "$state" = "idle" ] && break
    sleep 1
done
[ "$state" = "idle" ] || { echo "the node did not come up (state: '${state:-none}')"; exit 1; }

# A 4-frame shot, each frame of its own size, so that a frame rendered from another's file or
# written under another's name shows.
cd "$scratch"
for f in 1 2 3 4; do
    "$nerivo" sample --size "$((96 + 8 * f))x$((54 + 4 * f))" "shot/frame.000$f.png"
done

# Two chunks of two frames, one array task each, and the same frames rendered here.
timeout 300 env NERIVO="$nerivo" "$repo/tools/slurm-render.sh" --chunk 2 --wait \
    shot/frame.####.png farm/frame.####.png 1-4 -- "$@"
"$nerivo" render shot/frame.####.png local/frame.####.png --frames 1-4 --quiet "$@"

status=0
for f in 1 2 3 4; do
    name=frame.000$f.png
    if ! cmp -s "farm/$name" "local/$name"; then
        echo "farm/$name differs from the local render (or is missing)"
        status=1
    fi
done
tasks=$(ls nerivo-*_*.log | wc -l)
if [ "$tasks" -ne 2 ]; then
    echo "expected the logs of 2 array tasks, found $tasks"
    status=1
fi
grep -h "frames" nerivo-*_*.log
[ "$status" -eq 0 ] && echo "4 frames rendered by a 2-task Slurm array equal the local render"
exit "$status"
