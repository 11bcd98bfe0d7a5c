#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it (under Xvfb when
# there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
(cd ui && npm run build)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVQ_BUILD_TESTS=OFF
cmake --build build/release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/release/zorv-tessarin "$@"
fi
exec build/release/zorv-tessarin "$@"
