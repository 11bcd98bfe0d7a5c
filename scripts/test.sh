#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the C++ tests
# (AddressSanitizer + UndefinedBehaviorSanitizer) through ctest, the Windows
# build's tests under Wine (scripts/test-windows.sh, beside the others), and
# the front end's unit tests (Vitest) and browser tests (Chromium, headless).
# Every runner runs even when an earlier one failed; the exit code is the
# worst of them.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/phase.sh
phase setup bash scripts/setup.sh || exit 1
jobs=$(nproc)
# A full disk shows late and in odd ways (Wine failing to load kernel32.dll,
# a linker's truncated output), so a short one is named at the start.
# A run from a fresh clone wrote 6.5 GiB (the build trees, the compiler
# cache), and a Wine prefix takes one more while it lasts.
needed_gib=10
free_gib=$(df --output=avail -BG . | tail -n 1 | tr -dc 0-9)
if ((free_gib < needed_gib)); then
  echo "test: only ${free_gib} GiB free here; a full run needs about ${needed_gib} GiB" \
    "(the build trees, the compiler cache, a Wine prefix)" >&2
fi

phase frontend-build bash -c 'cd ui && npm run build' || exit 1
phase native-configure cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTVQ_SANITIZE=ON -DTVQ_BUILD_BENCHMARKS=ON -DTVQ_TEST_AUTOMATION=ON -DTVQ_WERROR=ON || exit 1
# The download tests' HTTPS server, the localisation tunnel's TLS service,
# the relay stand-in and the TLS front, native programs, are all the Windows road needs of
# this build: built first, so that the two builds never share a build folder
# at once.
phase download-server-build cmake --build build/test -j "$jobs" --target tvq_download_server \
  tvq_i18n_tunnel_server tvq_routing_world tvq_tls_front || exit 1

status=0
# The test runners mostly wait (on child programs, deadlines, browsers, Wine's
# process starts) while the builds only compute, so the roads go on side by
# side and the processor stays busy to the end:
# - the Windows build, then its tests under Wine (scripts/test-windows.sh),
#   beside the native build;
# - the native build, then the native tests beside the front end's tests;
# - the release configuration that scripts/run.sh builds (-O2, every warning
#   an error: its warnings differ from the test build's), only the program
#   (every other target of that configuration is part of it), at the lowest
#   priority: nothing waits for it, and it fills the time the tests wait.
# Each background road's output is shown whole once it ends.
windows_log=build/test-windows.log
TVQ_DOWNLOAD_SERVER=build/test/test-programs/tvq_download_server \
  TVQ_I18N_TUNNEL_SERVER=build/test/test-programs/tvq_i18n_tunnel_server \
  TVQ_ROUTING_WORLD=build/test/test-programs/tvq_routing_world \
  TVQ_TLS_FRONT_PROGRAM=build/test/test-programs/tvq_tls_front \
  bash scripts/test-windows.sh >"$windows_log" 2>&1 &
windows_pid=$!
release_log=build/release-build.log
(
  phase release-configure cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVQ_BUILD_TESTS=OFF \
      -DTVQ_WERROR=ON &&
    phase release-build nice -n 15 cmake --build build/release -j "$jobs" --target zorv-tessarin
) >"$release_log" 2>&1 &
release_pid=$!
frontend_pid=
trap 'kill "$windows_pid" "$release_pid" $frontend_pid 2>/dev/null' EXIT

if phase native-build cmake --build build/test -j "$jobs"; then
  frontend_log=build/frontend-tests.log
  (
    frontend_status=0
    phase vitest bash -c 'cd ui && npm test' || frontend_status=1
    phase browser-tests bash -c 'cd ui && npm run test:browser' || frontend_status=1
    # The skin renderer runtime in Chromium (codex-theme-engine/runtime).
    phase skin-runtime-tests bash -c 'cd ui && npm run test:skin-runtime' || frontend_status=1
    exit "$frontend_status"
  ) >"$frontend_log" 2>&1 &
  frontend_pid=$!
  # Two tests more than cores: most of them wait on the programs they start
  # (at one per core, six cores were a quarter busy: 493 processor seconds
  # in 315). Twice the cores on eight, beside the Wine run and the browser
  # tests, made a loopback feed server's answer take over a minute once.
  # The end-to-end tests, each a window with its web engine, share one
  # "display" per four cores (src/CMakeLists.txt).
  # ctest starts the tests it knows to be long first; a fresh build knows
  # none, and the longest (two minutes) came last. scripts/native-test-costs.txt
  # holds the durations of the long ones (seconds, one run, this machine's
  # quiet times) until ctest has figures of its own; a case it names also runs
  # on its own instead of with its suite, and the time limits of the cases and
  # suites it names follow from their seconds (cmake/DiscoverTestGroups.cmake).
  costs=build/test/Testing/Temporary/CTestCostData.txt
  if [[ ! -f $costs ]]; then
    mkdir -p "$(dirname "$costs")"
    cp scripts/native-test-costs.txt "$costs"
  fi
  displays=$((jobs / 4 > 1 ? jobs / 4 : 1))
  printf '{"version":{"major":1,"minor":0},"local":[{"displays":[{"id":"0","slots":%d}]}]}\n' "$displays" \
    >build/test/displays.json
  # The cases of a few short suites share a process (cmake/Tessarin.cmake,
  # tvq_test_groups); their XML reports give each case's result, and a case
  # the binaries list but no report holds fails the run.
  reports=build/test/test-reports
  rm -rf "$reports"
  phase native-tests ctest --test-dir build/test -j "$((jobs + 2))" --resource-spec-file "$PWD/build/test/displays.json" \
    --output-on-failure --timeout 300 || status=1
  python3 scripts/gtest-report.py --brief --cases build/test "$reports" || status=1
  wait "$frontend_pid" || status=1
  echo "----- Front end's tests -----"
  cat "$frontend_log"
else
  status=1
fi

# The release build ran at the lowest priority only to fill the time the
# tests waited; beside another program's load it got next to no processor
# and the command never ended. Nothing of ours waits on the processor now,
# so it goes on at the command's own priority (raising it back needs root,
# as the set-up does; otherwise it stays where it was).
raise_priority() {
  local child
  renice -n "$(nice)" -p "$1" >/dev/null 2>&1
  for child in $(pgrep -P "$1"); do
    raise_priority "$child"
  done
}
raise_priority "$release_pid"
wait "$release_pid" || status=1
echo "----- Release build (scripts/run.sh's configuration) -----"
cat "$release_log"
wait "$windows_pid" || status=1
trap - EXIT
echo "----- Windows build and tests under Wine (scripts/test-windows.sh) -----"
cat "$windows_log"
exit "$status"
