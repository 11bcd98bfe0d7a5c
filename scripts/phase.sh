# Sourced by the test scripts. `phase <name> <command>...` runs the command,
# says how long it took (wall and processor time) and, when TVQ_PHASE_LOG
# names a file, appends "<name> <wall s> <exit code> <cpu s> <counted>" to it
# (scripts/ci-timing.sh reads it). Returns the command's exit code.
#
# Processor time is counted in a control group of the phase's own (cgroup v2,
# where this user may make one: root on a writable cgroup file system): every
# process the command starts is in it, also those that leave their parent
# (Wine's server and services, a killed program's web engine, a browser whose
# launcher ended); <counted> is "group". Elsewhere it is the user + system
# time of the descendants the command reaped, which misses those; <counted>
# is "reaped". A process still in the group when the command has ended is
# named (it goes on uncounted) and moved back out.
phase() {
  local name=$1
  shift
  local start=$EPOCHREALTIME status=0 ticks_file ticks=0 group counted=reaped cpu
  group=$(phase_group_create "$name")
  [[ -n $group ]] && counted=group
  ticks_file=$(mktemp)
  # The command runs in a subshell that counts only its own children: this
  # shell also reaps the roads it started in the background, whose whole
  # time would otherwise land on whichever phase was running when they ended.
  (
    if [[ -n $group ]]; then
      echo "$BASHPID" >"$group/cgroup.procs"
    fi
    status=0
    "$@" || status=$?
    phase_children_ticks
    echo "$PHASE_TICKS" >"$ticks_file"
    exit "$status"
  ) || status=$?
  local end=$EPOCHREALTIME seconds
  read -r ticks <"$ticks_file" || ticks=0
  rm -f "$ticks_file"
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  if [[ -n $group ]]; then
    cpu=$(awk '$1 == "usage_usec" { printf "%.1f", $2 / 1e6 }' "$group/cpu.stat")
    phase_group_remove "$name" "$group"
  else
    cpu=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }')
  fi
  local shown="processor ${cpu} s"
  [[ $counted == group ]] || shown+=" (reaped descendants only: no control group here)"
  echo "phase $name: ${seconds} s, $shown (exit $status)" >&2
  if [[ -n ${TVQ_PHASE_LOG:-} ]]; then
    printf '%s %s %s %s %s\n' "$name" "$seconds" "$status" "$cpu" "$counted" >>"$TVQ_PHASE_LOG"
  fi
  return "$status"
}

# User + system seconds of this shell's finished children, in clock ticks
# (fields 16 and 17 of /proc/<pid>/stat), into PHASE_TICKS. Read in this
# shell: a command substitution would be a child with its own count.
phase_children_ticks() {
  local stat
  read -r stat </proc/$BASHPID/stat
  local fields=(${stat##*) })
  PHASE_TICKS=$((fields[13] + fields[14]))
}

# The cgroup v2 folder this shell is in ("0::<path>" of /proc/self/cgroup
# under the cgroup2 mount), or nothing.
phase_group_current() {
  local mount path
  mount=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/self/mounts)
  path=$(sed -n 's/^0:://p' /proc/$BASHPID/cgroup)
  [[ -n $mount && -n $path && -d $mount$path ]] && echo "${mount%/}$path"
}

# Makes a group for one phase under this shell's group and prints its
# folder; prints nothing where that is not possible.
phase_group_create() {
  [[ ${TVQ_PHASE_GROUPS:-1} == 0 ]] && return 0
  local parent group
  parent=$(phase_group_current) || return 0
  [[ -n $parent && -w $parent ]] || return 0
  group="$parent/tvq-phase-$BASHPID-$1-$RANDOM"
  mkdir "$group" 2>/dev/null || return 0
  if [[ ! -f $group/cpu.stat ]]; then
    rmdir "$group" 2>/dev/null
    return 0
  fi
  echo "$group"
}

# Names the processes a phase left behind, moves them to the parent group
# and removes the phase's group.
phase_group_remove() {
  local name=$1 group=$2 pid left=()
  while read -r pid; do
    [[ -n $pid ]] || continue
    left+=("$pid($(cat /proc/"$pid"/comm 2>/dev/null))")
    echo "$pid" >"$(dirname "$group")/cgroup.procs" 2>/dev/null || true
  done <"$group/cgroup.procs"
  if ((${#left[@]})); then
    echo "phase $name: still running when it ended, not counted further: ${left[*]}" >&2
  fi
  rmdir "$group" 2>/dev/null ||
    echo "phase $name: its control group $group could not be removed" >&2
}
