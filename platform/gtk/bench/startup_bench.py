#!/usr/bin/env python3
"""Start-up cost of the program next to a bare WebKitGTK window.

Over N rounds under a private Xvfb, each round starting the bare window and
then the program: the time from exec to the page's load-finished line on
the output, for the program also to its "frontend ready" line, and the
memory (PSS, summed over the process and its web and network processes)
half a second after the last line. Prints the medians and the program's
figures as ratios to the bare window's of the same run (targets: front end
ready within 1.15x the bare load-finished; PSS within 1.2x). With --compare,
a second build runs in every round too (a before and an after).
Usage: startup_bench.py PROGRAM [--runs 5] [--compare PROGRAM] [--json]
(Release builds)
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def build_window(name, out_dir):
    """Compiles `name`.c of this folder (a GTK window with a web view) into `out_dir`."""
    flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
                                    text=True).split()
    binary = os.path.join(out_dir, name)
    subprocess.check_call(["cc", "-O2", os.path.join(HERE, f"{name}.c"), "-o", binary, *flags])
    return binary


def build_bare(out_dir):
    return build_window("bare_window", out_dir)


def start_display():
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        return proc, ":" + pipe.readline().strip()


def descendants(pid):
    found, frontier = [pid], [pid]
    while frontier:
        parent = frontier.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            children = []
        found += children
        frontier += children
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(command, display, markers):
    """Seconds from exec to each marker's first line, and the PSS in KiB."""
    home = tempfile.mkdtemp(prefix="tvq-bench-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_RUNTIME_DIR=runtime, WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seen = {}
    for line in proc.stdout:
        for marker in markers:
            if marker in line and marker not in seen:
                seen[marker] = time.monotonic() - start
        if len(seen) == len(markers):
            break
    time.sleep(0.5)
    memory = sum(pss_kib(pid) for pid in descendants(proc.pid))
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    shutil.rmtree(home, ignore_errors=True)
    missing = [m for m in markers if m not in seen]
    if missing:
        raise SystemExit(f"{command[0]}: no line with {missing}")
    return [seen[m] for m in markers], memory


LOADED = "page load finished"
READY = "frontend ready lang="


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--compare", metavar="PROGRAM",
                        help="a second build of the program, started in every round right after the first")
    parser.add_argument("--json", action="store_true", help="print the medians and ratios as one JSON object")
    args = parser.parse_args()
    programs = [args.program] + ([args.compare] if args.compare else [])
    work = tempfile.mkdtemp(prefix="tvq-bench-bin-")
    xvfb, display = start_display()
    try:
        bare = build_bare(work)
        load_before = load_average()
        rounds = []
        for _ in range(args.runs):
            # Rounds alternate the bare window and each build, so that a change of
            # the machine's load touches them alike.
            (bare_loaded,), bare_pss = one_run([bare], display, [LOADED])
            measured = [one_run([program], display, [LOADED, READY]) for program in programs]
            rounds.append((bare_loaded, bare_pss, measured))
        load_after = load_average()
        median = statistics.median
        result = {
            "runs": args.runs,
            "load": [load_before, load_after],
            "bare": {"loaded_ms": median(r[0] for r in rounds) * 1000, "pss_mib": median(r[1] for r in rounds) / 1024},
            "programs": [],
        }
        for i, program in enumerate(programs):
            result["programs"].append({
                "program": program,
                "loaded_ms": median(r[2][i][0][0] for r in rounds) * 1000,
                "ready_ms": median(r[2][i][0][1] for r in rounds) * 1000,
                "pss_mib": median(r[2][i][1] for r in rounds) / 1024,
                "loaded_ratio": median(r[2][i][0][0] / r[0] for r in rounds),
                "ready_ratio": median(r[2][i][0][1] / r[0] for r in rounds),
                "pss_ratio": median(r[2][i][1] / r[1] for r in rounds),
            })
        if args.json:
            print(json.dumps(result))
            return 0
        b = result["bare"]
        print(f"machine load (1, 5, 15 min) before {load_before}, after {load_after}")
        print(f"bare WebKitGTK window: exec to load-finished {b['loaded_ms']:.0f} ms, PSS {b['pss_mib']:.0f} MiB")
        for p in result["programs"]:
            print(f"{p['program']}: exec to load-finished {p['loaded_ms']:.0f} ms, to frontend ready "
                  f"{p['ready_ms']:.0f} ms, PSS {p['pss_mib']:.0f} MiB")
            print(f"  ratios to the bare window (median of {args.runs} rounds): load-finished "
                  f"{p['loaded_ratio']:.2f}x, frontend ready {p['ready_ratio']:.2f}x (target 1.15x), "
                  f"PSS {p['pss_ratio']:.2f}x (target 1.2x)")
        return 0
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
