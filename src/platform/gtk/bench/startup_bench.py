#!/usr/bin/env python3
"""Start-up cost of the program next to a bare WebKitGTK window.

For each program, over N runs under a private Xvfb: the time from exec to the
page's load-finished line on its output, and the memory (PSS, summed over the
program and its web and network processes) half a second later. Prints the
medians. Usage: startup_bench.py PROGRAM [--runs 5]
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


def one_run(command, display, marker):
    home = tempfile.mkdtemp(prefix="tvq-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "share"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), WEBKIT_DISABLE_COMPOSITING_MODE="1",
               NO_AT_BRIDGE="1")
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    elapsed = None
    for line in proc.stdout:
        if marker in line:
            elapsed = time.monotonic() - start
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
    if elapsed is None:
        raise SystemExit(f"{command[0]}: no load-finished line")
    return elapsed, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tvq-bench-bin-")
    xvfb, display = start_display()
    try:
        bare = build_bare(work)
        for name, command in (("zorv-tessarin", [args.program]), ("bare WebKitGTK window", [bare])):
            runs = [one_run(command, display, "page load finished") for _ in range(args.runs)]
            times = [t for t, _ in runs]
            memory = [m for _, m in runs]
            print(f"{name}: median exec-to-load-finished {statistics.median(times) * 1000:.0f} ms "
                  f"(min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f}); "
                  f"median PSS {statistics.median(memory) / 1024:.0f} MiB over {args.runs} runs")
    finally:
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
