# Sourced by the test scripts. `phase <name> <command>...` runs the command,
# says how long it took (wall and processor time) and, when TVQ_PHASE_LOG
# names a file, appends "<name> <wall s> <exit code> <cpu s>" to it
# (scripts/ci-timing.sh reads it). Returns the command's exit code.
phase() {
  local name=$1
  shift
  local start=$EPOCHREALTIME status=0 ticks_file ticks=0
  # The command runs in a subshell that counts only its own children: this
  # shell also reaps the roads it started in the background, whose whole
  # time would otherwise land on whichever phase was running when they ended.
  ticks_file=$(mktemp)
  (
    status=0
    "$@" || status=$?
    phase_children_ticks
    echo "$PHASE_TICKS" >"$ticks_file"
    exit "$status"
  ) || status=$?
  local end=$EPOCHREALTIME seconds cpu
  read -r ticks <"$ticks_file" || ticks=0
  rm -f "$ticks_file"
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  cpu=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }')
  echo "phase $name: ${seconds} s, processor ${cpu} s (exit $status)" >&2
  if [[ -n ${TVQ_PHASE_LOG:-} ]]; then
    printf '%s %s %s %s\n' "$name" "$seconds" "$status" "$cpu" >>"$TVQ_PHASE_LOG"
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
