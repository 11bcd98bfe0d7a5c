#!/usr/bin/env python3
"""The test command's phase timing (scripts/phase.sh): a phase's processor
time holds the work of every process it started, also of one that left its
parent, where the machine gives it a control group; a process the phase
leaves running is named and moved out of the phase's group."""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# Burns the given processor seconds of its own, then says so into a FIFO.
BURN = """\
import sys, time
start = time.process_time()
while time.process_time() - start < float(sys.argv[2]):
    pass
with open(sys.argv[1], "w") as fifo:
    fifo.write("burnt\\n")
"""

# Says its process id into a FIFO, then lives until another FIFO is opened
# for writing.
HOLD = """\
import os, sys
with open(sys.argv[1], "w") as fifo:
    fifo.write(f"{os.getpid()}\\n")
with open(sys.argv[2]) as hold:
    hold.read()
"""


def run_phase(folder, command, groups=True):
    """Runs `phase demo bash -c <command>`; returns (exit code, stderr, the phase log's fields)."""
    log = folder / "phases.txt"
    log.unlink(missing_ok=True)
    env = dict(os.environ, TVQ_PHASE_LOG=str(log), TVQ_PHASE_GROUPS="1" if groups else "0")
    result = subprocess.run(["bash", "-c", 'source scripts/phase.sh; phase demo bash -c "$1"', "run", command],
                            cwd=ROOT, env=env, capture_output=True, text=True)
    return result.returncode, result.stderr, log.read_text().split()


def groups_available():
    probe = subprocess.run(["bash", "-c", 'source scripts/phase.sh; g=$(phase_group_create probe) && [[ -n $g ]] '
                                          '&& rmdir "$g" && echo yes'], cwd=ROOT, capture_output=True, text=True)
    return probe.stdout.strip() == "yes"


def own_group(pid="self"):
    return Path(f"/proc/{pid}/cgroup").read_text().split("0::", 1)[1].strip()


def group_folder():
    mount = next(line.split()[1] for line in Path("/proc/self/mounts").read_text().splitlines()
                 if line.split()[2] == "cgroup2")
    return Path(mount) / own_group().lstrip("/")


class PhaseTiming(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = Path(self.scratch.name)
        self.fifo = self.folder / "fifo"
        os.mkfifo(self.fifo)
        self.burn = self.folder / "burn.py"
        self.burn.write_text(BURN)
        # A burner that leaves its parent at once (its parent shell ends), as
        # a daemon does; the phase waits for its word through the FIFO.
        self.daemonised = f'(python3 {self.burn} {self.fifo} 0.6 >/dev/null 2>&1 &); read -r line <{self.fifo}; exit 3'

    def tearDown(self):
        self.scratch.cleanup()

    @unittest.skipUnless(groups_available(), "no control group can be made here (needs root and cgroup v2)")
    def test_a_daemons_work_counts_in_its_phase_and_the_exit_code_passes_through(self):
        code, stderr, fields = run_phase(self.folder, self.daemonised)
        self.assertEqual(code, 3, stderr)
        name, _wall, status, cpu, counted = fields
        self.assertEqual((name, status, counted), ("demo", "3", "group"))
        self.assertGreaterEqual(float(cpu), 0.6, stderr)
        self.assertIn("phase demo:", stderr)
        self.assertNotIn("reaped", stderr)

    def test_without_a_group_only_reaped_descendants_count_and_the_figure_says_so(self):
        code, stderr, fields = run_phase(self.folder, self.daemonised, groups=False)
        self.assertEqual(code, 3, stderr)
        self.assertEqual(fields[4], "reaped")
        self.assertLess(float(fields[3]), 0.6)
        self.assertIn("reaped descendants only", stderr)
        # A child it waits for counts.
        code, stderr, fields = run_phase(self.folder, f'python3 {self.burn} {self.fifo} 0.6 & read -r line <{self.fifo}; '
                                                      'wait', groups=False)
        self.assertEqual(code, 0, stderr)
        self.assertGreaterEqual(float(fields[3]), 0.6, stderr)

    @unittest.skipUnless(groups_available(), "no control group can be made here (needs root and cgroup v2)")
    def test_a_process_left_running_is_named_and_moved_out_of_the_removed_group(self):
        hold = self.folder / "hold"
        os.mkfifo(hold)
        holder_script = self.folder / "hold.py"
        holder_script.write_text(HOLD)
        pid_file = self.folder / "pid"
        code, stderr, _ = run_phase(self.folder, f'(python3 {holder_script} {self.fifo} {hold} >/dev/null 2>&1 &); '
                                                 f'read -r pid <{self.fifo}; echo "$pid" >{pid_file}')
        holder = pid_file.read_text().strip()
        try:
            self.assertEqual(code, 0, stderr)
            self.assertIn(f"still running when it ended, not counted further: {holder}(python3)", stderr)
            self.assertEqual(own_group(holder), own_group())
            self.assertEqual(list(group_folder().glob("tvq-phase-*-demo-*")), [])
        finally:
            with open(hold, "w") as release:
                release.write("go\n")


if __name__ == "__main__":
    unittest.main()
