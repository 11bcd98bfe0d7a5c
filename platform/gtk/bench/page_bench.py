#!/usr/bin/env python3
"""The front end's own start-up in WebKitGTK, without the program around it.

Each round starts the bare window, then page_window.c once for every built
ui/dist folder given (a before and an after, say), alternating, under a
private Xvfb. Prints per folder the medians from exec to load-finished and to
the ready call, as ratios to the bare window's load-finished, and the page's
own timings (ms since its navigation started: the load event, the first
render, the first command, the ready call). The program's start-up adds its own work (the
asset table, the shell) to these; startup_bench.py measures the whole.
Usage: page_bench.py DIST [DIST...] [--runs 7]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import startup_bench  # noqa: E402


def page_run(binary, dist, display):
    """Seconds from exec to load-finished and to the ready call, and the page's own timings."""
    home = tempfile.mkdtemp(prefix="tvq-page-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_DATA_HOME=os.path.join(home, "share"), WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
    start = time.monotonic()
    proc = subprocess.Popen([binary, dist], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    loaded = ready = None
    timings = None
    for line in proc.stdout:
        if line.startswith("page load finished") and loaded is None:
            loaded = time.monotonic() - start
        elif line.startswith("frontend ready") and ready is None:
            ready = time.monotonic() - start
        elif line.startswith("page timings "):
            timings = json.loads(line[len("page timings "):])
            break
    proc.kill()
    proc.wait()
    subprocess.run(["rm", "-rf", home], check=False)
    if loaded is None or ready is None or timings is None:
        raise SystemExit(f"{dist}: the page did not report ready; its output:\n{proc.stderr.read()[-2000:]}")
    return loaded, ready, timings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dists", nargs="+")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tvq-page-bench-bin-")
    xvfb, display = startup_bench.start_display()
    try:
        bare = startup_bench.build_bare(work)
        page = startup_bench.build_window("page_window", work)
        load_before = startup_bench.load_average()
        rounds = []
        for _ in range(args.runs):
            (bare_loaded,), _ = startup_bench.one_run([bare], display, [startup_bench.LOADED])
            rounds.append((bare_loaded, [page_run(page, dist, display) for dist in args.dists]))
        print(f"machine load (1, 5, 15 min) before {load_before}, after {startup_bench.load_average()}")
        print(f"bare window: exec to load-finished {statistics.median(r[0] for r in rounds) * 1000:.0f} ms")
        for i, dist in enumerate(args.dists):
            med = lambda f: statistics.median(f(r) for r in rounds)  # noqa: E731
            print(f"{dist}: exec to load-finished {med(lambda r: r[1][i][0]) * 1000:.0f} ms "
                  f"({med(lambda r: r[1][i][0] / r[0]):.2f}x), to the ready call "
                  f"{med(lambda r: r[1][i][1]) * 1000:.0f} ms ({med(lambda r: r[1][i][1] / r[0]):.2f}x); "
                  f"in the page: load event at {med(lambda r: r[1][i][2]['loaded']):.0f} ms, first render at "
                  f"{med(lambda r: r[1][i][2]['rendered']):.0f} ms, first command at "
                  f"{med(lambda r: r[1][i][2]['firstCall']):.0f} ms, ready call at "
                  f"{med(lambda r: r[1][i][2]['ready']):.0f} ms")
            marks = sorted({name for r in rounds for name in r[1][i][2].get("marks", {})},
                           key=lambda name: med(lambda r: r[1][i][2]["marks"].get(name, 0)))
            if marks:
                print("  the page's marks: " + ", ".join(
                    f"{name} {med(lambda r: r[1][i][2]['marks'].get(name, 0)):.0f} ms" for name in marks))
    finally:
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    sys.exit(main())
