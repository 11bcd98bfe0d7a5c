#!/usr/bin/env bash
# Every figure the README quotes, each beside its reference from the same run.
#
# Builds the program and the benchmarks in a Release configuration of their
# own (build/bench: the sanitizer test build makes the JSON and TOML ratios
# meaningless), then runs, one after the other:
#   start-up and PSS next to a bare WebKitGTK window (platform/gtk/bench/startup_bench.py),
#   the command round trip next to WebKit's raw message reply (bridge_roundtrip.py),
#   JSON write and read next to nlohmann (tvq_records_bench),
#   TOML parse and print next to toml++ parsing (tvq_toml_bench),
#   download next to plain curl and SHA-256 next to `openssl dgst` (codex_win_engine_bench),
#   tunnelled next to direct TLS (codex_win_engine_bench),
#   skin re-injection after a reload in poll periods (codex_theme_engine_daemon_bench).
# The front end must be built first (cd ui && npm run build): the program embeds ui/dist.
#
# Settings (environment): TVQ_BENCH_RUNS start-up rounds (default 7);
# TVQ_BENCH_MIB download and hash size in MiB (default 256; the tunnel's
# download is capped at 15); TVQ_JOBS compiler jobs (default 4; the load limit
# is twice the cores). The machine's load is printed at the start and the end:
# figures from a loaded machine are noisy, compare only figures of one run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
runs=${TVQ_BENCH_RUNS:-7}
mib=${TVQ_BENCH_MIB:-256}
jobs=${TVQ_JOBS:-4}
tunnel_mib=$(( mib < 15 ? mib : 15 ))

if [ ! -f ui/dist/index.html ]; then
  echo "bench.sh: no front end in ui/dist; run 'npm run build' in ui/ first" >&2
  exit 1
fi

mkdir -p "$build"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVQ_BUILD_BENCHMARKS=ON \
  -DTVQ_TEST_AUTOMATION=ON -DTVQ_FRONTEND_DIST="$PWD/ui/dist" >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
nice cmake --build "$build" -j "$jobs" --target zorv-tessarin tvq_records_bench tvq_toml_bench \
  codex_win_engine_bench codex_theme_engine_daemon_bench tvq_stand_in_codex -- -l "$(( $(nproc) * 2 ))"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_benchmark() {  # binary filter output
  "$1" --benchmark_filter="$2" --benchmark_format=json --benchmark_out="$3" \
    --benchmark_out_format=json >/dev/null
}

echo "start-up ($runs rounds, alternating with the bare window)..."
python3 platform/gtk/bench/startup_bench.py "$build/zorv-tessarin" --runs "$runs" --json >"$scratch/startup.json"
echo "command round trip..."
TVQ_TEST_AUTOMATION=1 python3 platform/gtk/bench/bridge_roundtrip.py "$build/zorv-tessarin" --json \
  >"$scratch/roundtrip.json"
echo "JSON..."
run_benchmark "$build/records/tvq_records_bench" 'Provenance(Write|Read)1000|Nlohmann' "$scratch/json.json"
echo "TOML..."
run_benchmark "$build/toml/tvq_toml_bench" '.' "$scratch/toml.json"
echo "download and SHA-256 ($mib MiB)..."
TVQ_BENCH_MIB=$mib run_benchmark "$build/codex-win-engine/codex_win_engine_bench" \
  'DownloadToFile|PlainCurl|Sha256File|OpensslDgst' "$scratch/download.json"
echo "tunnelled TLS ($tunnel_mib MiB)..."
TVQ_BENCH_MIB=$tunnel_mib run_benchmark "$build/codex-win-engine/codex_win_engine_bench" \
  'DirectTlsDownload|TunnelledTlsDownload' "$scratch/tunnel.json"
echo "skin re-injection..."
run_benchmark "$build/codex-theme-engine/codex_theme_engine_daemon_bench" 'ReloadToStampBack' "$scratch/skins.json"

echo "machine load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 scripts/bench_report.py "$scratch"
