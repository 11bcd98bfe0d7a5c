#!/usr/bin/env python3
"""Prints the figures of one scripts/bench.sh run: each ratio beside its
reference from the same run. Usage: bench_report.py FOLDER (bench.sh's
scratch folder: startup.json, roundtrip.json and Google Benchmark's JSON files).
"""
import json
import os
import sys


def benchmarks(folder, name):
    with open(os.path.join(folder, name)) as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"] if b.get("run_type") == "iteration"}


def find(found, prefix):
    for name, b in found.items():
        if name.split("/")[0] == prefix:
            return b
    raise SystemExit(f"bench_report: no result for {prefix}")


def rate(b):
    return b["bytes_per_second"] / 1048576


def row(figure, ours, reference, ratio, target=""):
    print(f"{figure:<34} {ours:>16} {reference:>16} {ratio:>8}  {target}")


def speed_pair(found, ours, theirs, figure, reference_name, target=""):
    a, b = find(found, ours), find(found, theirs)
    row(figure, f"{rate(a):.0f} MiB/s", f"{rate(b):.0f} MiB/s", f"{rate(a) / rate(b):.2f}x",
        f"{reference_name}{'; ' + target if target else ''}")


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "startup.json")) as f:
        startup = json.load(f)
    with open(os.path.join(folder, "roundtrip.json")) as f:
        roundtrip = json.load(f)
    program, bare = startup["programs"][0], startup["bare"]
    print(f"start-up: median of {startup['runs']} rounds; load {startup['load'][0]} before, "
          f"{startup['load'][1]} after")
    row("figure", "ours", "reference", "ratio", "reference; target")
    row("page load-finished", f"{program['loaded_ms']:.0f} ms", f"{bare['loaded_ms']:.0f} ms",
        f"{program['loaded_ratio']:.2f}x", "bare window's load-finished")
    row("front end ready", f"{program['ready_ms']:.0f} ms", f"{bare['loaded_ms']:.0f} ms",
        f"{program['ready_ratio']:.2f}x", "bare window's load-finished; at most 1.15x")
    row("memory (PSS, all processes)", f"{program['pss_mib']:.0f} MiB", f"{bare['pss_mib']:.0f} MiB",
        f"{program['pss_ratio']:.2f}x", "bare window; at most 1.2x")
    row("command round trip", f"{roundtrip['bridge_us']:.0f} us", f"{roundtrip['raw_us']:.0f} us",
        f"{roundtrip['ratio']:.2f}x", "WebKit's raw message reply")

    json_found = benchmarks(folder, "json.json")
    speed_pair(json_found, "BM_ProvenanceWrite1000", "BM_NlohmannDump1000", "JSON write (1,000 records)",
               "nlohmann dump")
    speed_pair(json_found, "BM_ProvenanceRead1000", "BM_NlohmannParse1000", "JSON read (1,000 records)",
               "nlohmann parse")
    speed_pair(benchmarks(folder, "toml.json"), "BM_ParseAndPrint", "BM_TomlppParse", "TOML parse and print",
               "toml++ parse", "at least 0.5x")
    download = benchmarks(folder, "download.json")
    speed_pair(download, "BM_DownloadToFile", "BM_PlainCurl", "download to file", "plain curl")
    speed_pair(download, "BM_Sha256File", "BM_OpensslDgst", "SHA-256 of a file", "openssl dgst -sha256")
    speed_pair(benchmarks(folder, "tunnel.json"), "BM_TunnelledTlsDownload", "BM_DirectTlsDownload",
               "TLS through the i18n tunnel", "direct TLS", "at least 0.5x")
    skins = find(benchmarks(folder, "skins.json"), "BM_ReloadToStampBack")
    row("skin back after a reload", f"{skins['median_ratio']:.2f}", "1 poll period",
        f"{skins['median_ratio']:.2f}x", f"daemon's poll period; p95 {skins['p95_ratio']:.2f}, "
        f"worst {skins['worst_ratio']:.2f}; median at most 1.0")


if __name__ == "__main__":
    main()
