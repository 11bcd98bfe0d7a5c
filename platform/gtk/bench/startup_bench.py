#!/usr/bin/env python3
"""Start-up cost of the program next to a bare WebKitGTK window.

Over N rounds under a private Xvfb, each round starting the bare window and
then the program: the time from exec to the page's load-finished line on
the output, for the program also to its "frontend ready" line, and the
memory (PSS, summed over the process and its web and network processes)
half a second after the last line. Prints the medians and the program's
figures as ratios to the bare window's of the same run (targets: front end
ready within 1.15x the bare load-finished; PSS within 1.2x).
Usage: startup_bench.py PROGRAM [--runs 5] (a Release build)
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def build_bare(out_dir):
    flags = subprocess.check_output(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
                                    text=True).split()
    binary = os.path.join(out_dir, "bare_window")
    subprocess.check_call(["cc", "-O2", os.path.join(HERE, "bare_window.c"), "-o", binary, *flags])
    return binary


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


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tvq-bench-bin-")
    xvfb, display = start_display()
    try:
        bare = build_bare(work)
        rounds = []
        for _ in range(args.runs):
            (bare_loaded,), bare_pss = one_run([bare], display, [LOADED])
            (loaded, ready), pss = one_run([args.program], display, [LOADED, READY])
            rounds.append((bare_loaded, bare_pss, loaded, ready, pss))
        median = lambda i: statistics.median(r[i] for r in rounds)  # noqa: E731
        ratio = lambda i, j: statistics.median(r[i] / r[j] for r in rounds)  # noqa: E731
        print(f"bare WebKitGTK window: exec to load-finished {ms(median(0))}, PSS {median(1) / 1024:.0f} MiB")
        print(f"zorv-tessarin: exec to load-finished {ms(median(2))}, to frontend ready {ms(median(3))}, "
              f"PSS {median(4) / 1024:.0f} MiB")
        print(f"ratios to the bare window (median of {args.runs} rounds): load-finished {ratio(2, 0):.2f}x, "
              f"frontend ready {ratio(3, 0):.2f}x (target 1.15x), PSS {ratio(4, 1):.2f}x (target 1.2x)")
    finally:
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
