#!/usr/bin/env bash
# Times the README's test command as CI runs it: a fresh clone of this
# repository's HEAD (or the given commit), an empty compiler cache, then
# `bash scripts/test.sh`; prints the wall and processor time of each phase.
# Pin it to two cores with `taskset -c 0,1 bash scripts/ci-timing.sh`: the
# build and test runners size their jobs from the cores they may use.
#
#   bash scripts/ci-timing.sh [--keep] [<commit>]
#
# The clone and the cache are thrown away afterwards unless --keep is given.
# Runs as root on Debian 12, like the test command (its set-up installs
# packages).
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

keep=0
if [[ ${1:-} == --keep ]]; then
  keep=1
  shift
fi
commit=${1:-HEAD}
commit=$(git -C "$repo" rev-parse --verify "$commit^{commit}") || exit 2

scratch=$(mktemp -d)
cleanup() {
  if ((keep)); then
    echo "ci-timing: kept $scratch" >&2
  else
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

git clone -q --no-checkout "$repo" "$scratch/clone" || exit 1
git -C "$scratch/clone" checkout -q "$commit" || exit 1
mkdir "$scratch/ccache"
phases="$scratch/phases.txt"
: >"$phases"

echo "ci-timing: $(git -C "$repo" log -1 --format='%h %s' "$commit")" >&2
echo "ci-timing: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
# The whole command runs in a control group of its own where the machine
# allows one (scripts/phase.sh): its processor time against the phases' sum
# shows what ran outside every phase.
source "$repo/scripts/phase.sh"
run_group=$(phase_group_create ci-timing)
start=$EPOCHREALTIME
(
  if [[ -n $run_group ]]; then
    echo "$BASHPID" >"$run_group/cgroup.procs"
  fi
  cd "$scratch/clone" &&
    CCACHE_DIR="$scratch/ccache" TVQ_PHASE_LOG="$phases" bash scripts/test.sh
) >"$scratch/test.log" 2>&1
status=$?
total=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
total_cpu=
if [[ -n $run_group ]]; then
  total_cpu=$(awk '$1 == "usage_usec" { printf "%.1f", $2 / 1e6 }' "$run_group/cpu.stat")
  phase_group_remove test-command "$run_group"
fi
if ((status != 0)); then
  keep=1
  echo "ci-timing: the test command failed (exit $status); its output is in $scratch/test.log" >&2
fi

echo "ci-timing: load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
# Phases that overlap each show their own wall time; the total is the
# whole command's. "counted" says whether a phase's processor time is that of
# every process it started (group) or only of those it reaped (reaped: no
# control group on this machine; a daemon's time is missing).
awk 'BEGIN { printf "%-20s %9s %8s %12s  %-4s  %s\n", "phase", "wall s", "min", "processor s", "exit", "counted" }
     { printf "%-20s %9.1f %8.1f %12.1f  %-4s  %s\n", $1, $2, $2 / 60, $4, $3, $5; sum += $4 }
     END { printf "%-20s %9s %8s %12.1f\n", "sum of phases", "", "", sum }' "$phases"
if [[ -n $total_cpu ]]; then
  awk -v c="$total_cpu" '{ sum += $4 }
    END { printf "%-20s %9s %8s %12.1f\n%-20s %9s %8s %12.1f\n", "whole command", "", "", c, "outside phases", "", "", c - sum }' "$phases"
fi
awk -v t="$total" 'BEGIN { printf "%-20s %9.1f %8.1f\n", "total", t, t / 60 }'
exit "$status"
