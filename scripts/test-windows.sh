#!/usr/bin/env bash
# Builds the Windows flavour with mingw-w64 in build/windows and runs its
# tests under Wine, in a fresh Wine prefix that is thrown away afterwards.
# scripts/setup.sh installs the compiler and Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase.sh
jobs=${TVQ_JOBS:-$(nproc)}

# The program embeds the front end's build output (scripts/test.sh builds it
# first; run alone, this script does when it is missing).
if [[ ! -f ui/dist/index.html ]]; then
  phase frontend-build bash -c 'cd ui && npm run build'
fi

# libsodium for the minisign check, from Debian's source package: built once
# and kept under build/deps (the configure step finds it there).
phase libsodium-mingw env TVQ_JOBS="$jobs" scripts/libsodium-mingw.sh

# -O1 -g1, as the sanitizer build: the tests find the same faults and Wine's
# backtraces keep file and line, at about two thirds of -O2 -g's build time.
phase windows-configure cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" -DTVQ_WERROR=ON
# scripts/test.sh runs this beside the native build and the tests.
phase windows-build cmake --build build/windows -j "$jobs"

scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix"
mkdir "$WINEPREFIX"
# Wine's server keeps its socket in a folder under TMPDIR that outlives it;
# in the scratch folder it goes with the prefix.
export TMPDIR="$scratch/tmp"
mkdir "$TMPDIR"
export WINEDEBUG=-all
# No .NET or Gecko installers: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
server_pid=
tunnel_pid=
routing_pid=
front_pid=
keeper_pid=
stop() {
  for pid in $server_pid $tunnel_pid $routing_pid $front_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ -n $keeper_pid ]]; then
    kill "$keeper_pid" 2>/dev/null || true
    wait "$keeper_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
}
trap 'stop; rm -rf "$scratch"' EXIT

# The prefix is made by a server of its own that ends with it (its registry
# written out), so that the set-up and the tests each count the processor
# time of every Wine process they start, the server's included
# (scripts/phase.sh). A fresh prefix claims Windows 7; our users run 10 or 11.
boot_log="$scratch/wineboot.log"
boot_prefix() { { wineboot --init && wine winecfg -v win10 && wineserver -w; } >"$boot_log" 2>&1; }
if ! phase wine-prefix boot_prefix; then
  cat "$boot_log" >&2
  # A full disk shows only as Wine failing to load kernel32.dll.
  df -h "$scratch" >&2
  echo "test-windows: the Wine prefix could not be set up (free space above)" >&2
  exit 1
fi
# The download tests' HTTPS server (testing/download_server.h) is a native
# program, started once for the whole run; the tests find it through
# TVQ_DOWNLOAD_ORIGIN and trust it through TVQ_DOWNLOAD_CA. scripts/test.sh
# hands over the one it built (TVQ_DOWNLOAD_SERVER); otherwise it comes from
# the native test build when there is one.
# The localisation tunnel's TLS service (TVQ_I18N_TUNNEL_SERVER) and the
# relay stand-in of the sign-in tests (TVQ_ROUTING_WORLD; the tests find it
# through TVQ_RELAY_ORIGIN and TVQ_RELAY_CA) come the same way, and so does
# the TLS front of the tests' in-process HTTPS servers (TVQ_TLS_FRONT_PROGRAM;
# testing/net/loopback_https_server.h).
download_server=${TVQ_DOWNLOAD_SERVER:-}
tunnel_server=${TVQ_I18N_TUNNEL_SERVER:-}
routing_world=${TVQ_ROUTING_WORLD:-}
tls_front=${TVQ_TLS_FRONT_PROGRAM:-}
if [[ -z $download_server || -z $tunnel_server || -z $routing_world || -z $tls_front ]]; then
  host_build=build/test
  if [[ ! -f $host_build/CMakeCache.txt ]]; then
    host_build=build/host
    phase host-configure cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTVQ_BUILD_BENCHMARKS=OFF
  fi
  phase download-server-build cmake --build "$host_build" -j "$jobs" --target tvq_download_server \
    tvq_i18n_tunnel_server tvq_routing_world tvq_tls_front
  download_server=$host_build/test-programs/tvq_download_server
  tunnel_server=$host_build/test-programs/tvq_i18n_tunnel_server
  routing_world=$host_build/test-programs/tvq_routing_world
  tls_front=$host_build/test-programs/tvq_tls_front
fi

# Each binary runs once with all its cases, a large one as a few shards
# (cmake/Tessarin.cmake, tvq_tests); the XML reports give every case's
# result. Old reports would hide a binary that now stops before writing one.
reports=build/windows/test-reports
rm -rf "$reports"
mkdir -p "$reports"

# A started server's first output line (its address), once it is written
# or the server ends.
first_line() {
  local log=$1 pid=$2
  for _ in $(seq 300); do
    [[ -s $log ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  head -n 1 "$log"
}

# Everything the tests run on starts and ends inside their phase: one Wine
# server for the whole run (without it every test pays for a new one), the
# download server, the tunnel service, the relay stand-in, the TLS front and
# the desktop keeper.
run_tests() {
  wineserver -p
  local server_log="$scratch/download-server.log"
  # Tests put feeds and packages of their own in the served folder; Wine
  # sees the scratch folder under drive Z:.
  mkdir "$scratch/served"
  export TVQ_DOWNLOAD_FOLDER="Z:${scratch//\//\\}\\served"
  "$download_server" "$scratch/download-ca.pem" "$scratch/served" >"$server_log" 2>&1 &
  server_pid=$!
  local origin
  origin=$(first_line "$server_log" "$server_pid")
  if [[ $origin != https://127.0.0.1:* ]]; then
    cat "$server_log" >&2
    echo "test-windows: the download server did not start" >&2
    stop
    return 1
  fi
  export TVQ_DOWNLOAD_ORIGIN=$origin
  TVQ_DOWNLOAD_CA=$(cat "$scratch/download-ca.pem")
  export TVQ_DOWNLOAD_CA

  # The WinHTTP tunnel's tests: one "<script>=<port>" pair for each play.
  local tunnel_log="$scratch/tunnel-server.log"
  "$tunnel_server" "$scratch/tunnel-ca.pem" >"$tunnel_log" 2>&1 &
  tunnel_pid=$!
  TVQ_I18N_TUNNEL_PORTS=$(first_line "$tunnel_log" "$tunnel_pid")
  if [[ $TVQ_I18N_TUNNEL_PORTS != ready_then_echo=* ]]; then
    cat "$tunnel_log" >&2
    echo "test-windows: the tunnel service did not start" >&2
    stop
    return 1
  fi
  export TVQ_I18N_TUNNEL_PORTS
  TVQ_I18N_TUNNEL_CA=$(cat "$scratch/tunnel-ca.pem")
  export TVQ_I18N_TUNNEL_CA

  # It serves until its input ends: a FIFO this shell holds open.
  local routing_log="$scratch/routing-world.log" routing_dir="$scratch/routing-world"
  mkfifo "$scratch/routing-in"
  exec {routing_in}<>"$scratch/routing-in"
  "$routing_world" "$routing_dir" <"$scratch/routing-in" >"$routing_log" 2>&1 &
  routing_pid=$!
  TVQ_RELAY_ORIGIN=$(first_line "$routing_log" "$routing_pid" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["relay"])' 2>/dev/null || true)
  if [[ $TVQ_RELAY_ORIGIN != https://127.0.0.1:* ]]; then
    cat "$routing_log" >&2
    echo "test-windows: the relay stand-in did not start" >&2
    stop
    return 1
  fi
  export TVQ_RELAY_ORIGIN
  TVQ_RELAY_CA=$(cat "$routing_dir/relay-ca.pem")
  export TVQ_RELAY_CA

  # The tests' HTTPS servers listen in plain and ask the front for TLS
  # (TVQ_TLS_FRONT: its control port; TVQ_TLS_FRONT_CA: its CA).
  local front_log="$scratch/tls-front.log"
  "$tls_front" "$scratch/tls-front-ca.pem" >"$front_log" 2>&1 &
  front_pid=$!
  TVQ_TLS_FRONT=$(first_line "$front_log" "$front_pid")
  if [[ ! $TVQ_TLS_FRONT =~ ^[0-9]+$ ]]; then
    cat "$front_log" >&2
    echo "test-windows: the TLS front did not start" >&2
    stop
    return 1
  fi
  export TVQ_TLS_FRONT
  TVQ_TLS_FRONT_CA=$(cat "$scratch/tls-front-ca.pem")
  export TVQ_TLS_FRONT_CA

  # Wine starts its desktop process for the first program that needs one and
  # hands it that program's output; it lives until the last Windows program
  # ends, so ctest waited on that test's output until the whole run was over,
  # its slot taken. A keeper started first owns the desktop, with no output of
  # a test, and keeps it and Wine's services for the run.
  local keeper_out="$scratch/keeper.out"
  wine build/windows/test-programs/tvq_test_child.exe desktop echo ready sleep 86400000 \
    </dev/null >"$keeper_out" 2>/dev/null &
  keeper_pid=$!
  for _ in $(seq 600); do
    grep -q ready "$keeper_out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q ready "$keeper_out" 2>/dev/null || echo "test-windows: Wine's desktop did not start before the tests" >&2

  local result=0
  # Twice as many binaries as cores: under Wine they wait far more than they
  # compute (a whole run took about a sixth of its wall time in processor time).
  # A failing binary is not run again: a case that fails only on a loaded
  # machine is a fault of its test (or of the code), found and fixed.
  ctest --test-dir build/windows -j "$((jobs * 2))" --output-on-failure || result=1
  python3 scripts/gtest-report.py "$reports" || result=1
  stop
  return "$result"
}
status=0
phase windows-tests run_tests || status=1
exit "$status"
