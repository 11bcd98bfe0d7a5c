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

phase frontend-build bash -c 'cd ui && npm run build' || exit 1
phase native-configure cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTVQ_SANITIZE=ON -DTVQ_BUILD_BENCHMARKS=ON -DTVQ_TEST_AUTOMATION=ON || exit 1
phase native-build cmake --build build/test -j "$jobs" || exit 1

status=0
# After the native build, three roads go on side by side, because the test
# runners mostly wait (on child programs, deadlines, browsers, Wine's process
# starts) while the two other builds only compute:
# - the Windows build and its tests under Wine (scripts/test-windows.sh);
# - the release configuration that scripts/run.sh builds (-O3, every warning
#   an error: its warnings differ from the test build's). Only the program:
#   every other target of that configuration is part of it;
# - here, the native tests and then the front end's tests.
# The builds run at a lower priority, so the tests they overlap keep their
# timing, and the release build lowest: nothing waits for it. Each
# background road's output is shown whole once it ends.
windows_log=build/test-windows.log
bash scripts/test-windows.sh >"$windows_log" 2>&1 &
windows_pid=$!
release_log=build/release-build.log
(
  phase release-configure cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVQ_BUILD_TESTS=OFF &&
    phase release-build nice -n 15 cmake --build build/release -j "$jobs" --target zorv-tessarin
) >"$release_log" 2>&1 &
release_pid=$!
trap 'kill "$windows_pid" "$release_pid" 2>/dev/null' EXIT

# Twice as many tests as cores: they mostly wait. The end-to-end tests, each a
# window with its web engine, count as two (src/CMakeLists.txt).
phase native-tests ctest --test-dir build/test -j "$((jobs * 2))" --output-on-failure --timeout 300 || status=1
phase vitest bash -c 'cd ui && npm test' || status=1
phase browser-tests bash -c 'cd ui && npm run test:browser' || status=1
# The skin renderer runtime in Chromium (codex-theme-engine/runtime).
phase skin-runtime-tests bash -c 'cd ui && npm run test:skin-runtime' || status=1

wait "$release_pid" || status=1
echo "----- Release build (scripts/run.sh's configuration) -----"
cat "$release_log"
wait "$windows_pid" || status=1
trap - EXIT
echo "----- Windows build and tests under Wine (scripts/test-windows.sh) -----"
cat "$windows_log"
exit "$status"
