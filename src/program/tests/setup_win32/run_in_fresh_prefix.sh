#!/usr/bin/env bash
# Runs a Windows test program in a Wine prefix of its own, made for it and
# thrown away after: the setup program's tests install into the user's real
# folders and registry, which no other test of the run may share.
set -euo pipefail
scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix"
export TMPDIR="$scratch/tmp"
mkdir "$WINEPREFIX" "$TMPDIR"
export WINEDEBUG=-all
# No .NET or Gecko installers; no menu builder, which reads a new
# shortcut's program in the background while a test removes it.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
stop() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop EXIT
wineserver -p
if ! wineboot --init >"$scratch/wineboot.log" 2>&1; then
  cat "$scratch/wineboot.log" >&2
  echo "run_in_fresh_prefix: the Wine prefix could not be set up" >&2
  exit 1
fi
wine "$@"
