#!/usr/bin/env python3
"""The native test registration (cmake/DiscoverTestGroups.cmake) and the
report that checks every listed case ran (scripts/gtest-report.py), against
a stand-in test binary: a shell script that answers --gtest_list_tests."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CMAKE = os.environ.get("TVQ_CMAKE", "cmake")

LISTING = """\
Paths.
  JoinsSegments
  KeepsTheRoot
  DISABLED_NotYet
Roads/Kill.
  NothingIsLost/0  # GetParam() = 4-byte object <00-00 00-00>
  NothingIsLost/1  # GetParam() = 4-byte object <01-00 00-00>
Typed/0.  # TypeParam = int
  Holds
DISABLED_Whole.
  Anything
"""


def stand_in(folder, listing, exit_code=0):
    listing_file = folder / "listing.txt"
    listing_file.write_text(listing)
    program = folder / "stand_in_tests"
    program.write_text(f'#!/bin/sh\ncat "{listing_file}"\necho "stand-in failed" >&2\nexit {exit_code}\n'
                       if exit_code else f'#!/bin/sh\ncat "{listing_file}"\n')
    program.chmod(0o755)
    return program


def discover(folder, program, durations=""):
    durations_file = folder / "durations.txt"
    durations_file.write_text(durations)
    output = folder / "groups.cmake"
    cases = folder / "cases.txt"
    subprocess.run([CMAKE, f"-DBINARY={program}", "-DPREFIX=stand_in_tests", f"-DWORKING_DIRECTORY={folder}",
                    f"-DDURATIONS={durations_file}", f"-DREPORTS={folder}/reports", f"-DOUTPUT={output}",
                    f"-DCASES={cases}", "-P", str(ROOT / "cmake/DiscoverTestGroups.cmake")], check=True)
    return output.read_text(), cases.read_text().split()


def entries(generated):
    """ctest name -> its --gtest_filter."""
    found = {}
    for line in generated.splitlines():
        if line.startswith("add_test("):
            name = line.split("[=[", 1)[1].split("]=]", 1)[0]
            found[name] = line.split("--gtest_filter=", 1)[1].split("]==]", 1)[0] if "--gtest_filter=" in line else None
    return found


class Discovery(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = Path(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def test_short_suites_share_an_entry_and_each_named_long_case_has_its_own(self):
        program = stand_in(self.folder, LISTING)
        generated, cases = discover(self.folder, program, "stand_in_tests:Roads/Kill.NothingIsLost/1 1 40.0\n"
                                                          "other_tests:Paths.JoinsSegments 1 9.0\n")
        self.assertEqual(entries(generated), {
            "stand_in_tests:Roads/Kill.NothingIsLost/1": "Roads/Kill.NothingIsLost/1",
            "stand_in_tests:Paths+Roads/Kill+Typed/0": "Paths.*:Roads/Kill.*:Typed/0.*-Roads/Kill.NothingIsLost/1",
        })
        self.assertEqual(cases, ["Paths.JoinsSegments", "Paths.KeepsTheRoot", "Roads/Kill.NothingIsLost/0",
                                 "Roads/Kill.NothingIsLost/1", "Typed/0.Holds"])
        # Both variables reach the cases (a list, not two properties).
        self.assertIn('ENVIRONMENT "${tvq_group_environment}"', generated)

    def test_each_entry_gets_a_time_limit_from_its_cost_or_its_size(self):
        program = stand_in(self.folder, LISTING)
        generated, _ = discover(self.folder, program, "stand_in_tests:Roads/Kill.NothingIsLost/1 1 40.7\n"
                                                      "stand_in_tests:Roads/Kill.NothingIsLost/0 1 449.5\n"
                                                      "stand_in_tests:Paths.KeepsTheRoot 1 0.4\n"
                                                      "stand_in_tests:Paths 1 60.3\n"
                                                      "other_tests:Typed/0 1 90\n")
        limits = {}
        for line in generated.splitlines():
            if line.startswith("set_tests_properties("):
                name = line.split("[=[", 1)[1].split("]=]", 1)[0]
                limits[name] = int(line.split(" TIMEOUT ", 1)[1].split()[0].rstrip(")"))
        self.assertEqual(limits, {
            # A named case: thirty times its whole seconds over 300 s (at least one second).
            "stand_in_tests:Roads/Kill.NothingIsLost/1": 300 + 30 * 40,
            "stand_in_tests:Paths.KeepsTheRoot": 300 + 30 * 1,
            # At most an hour.
            "stand_in_tests:Roads/Kill.NothingIsLost/0": 3600,
            # A named suite: its own entry, twenty seconds a case over 300 s,
            # or as a named case when its own time gives more. Other suites:
            # twenty seconds a case over 300 s.
            "stand_in_tests:Paths": 300 + 30 * 60,
            "stand_in_tests:Typed/0": 300 + 20 * 1,
        })

    def test_a_batch_ends_at_six_suites_or_48_cases_and_around_a_named_suite(self):
        def listing(*suites):
            return "".join(f"{name}.\n" + "".join(f"  Case{i}\n" for i in range(count)) for name, count in suites)

        def limits(generated):
            return {line.split("[=[", 1)[1].split("]=]", 1)[0]: int(line.split(" TIMEOUT ", 1)[1].split()[0].rstrip(")"))
                    for line in generated.splitlines() if line.startswith("set_tests_properties(")}

        cases = [
            ("seven small suites: six, then one",
             [("A", 1), ("B", 1), ("C", 1), ("D", 1), ("E", 1), ("F", 1), ("G", 2)], "",
             {"A+B+C+D+E+F": 300 + 20 * 6, "G": 300 + 20 * 2}),
            ("a suite that would pass 48 cases starts the next batch",
             [("A", 40), ("B", 10), ("C", 8)], "",
             {"A": 300 + 20 * 40, "B+C": 300 + 20 * 18}),
            ("a suite larger than a batch runs alone",
             [("A", 1), ("Big", 60), ("C", 1)], "",
             {"A": 320, "Big": 300 + 20 * 60, "C": 320}),
            ("a named suite keeps its own entry and name between batches",
             [("A", 1), ("B", 1), ("Named", 3), ("C", 1)], "stand_in_tests:Named 1 100\n",
             {"A+B": 340, "Named": 300 + 30 * 100, "C": 320}),
        ]
        for description, suites, durations, expected in cases:
            with self.subTest(description):
                program = stand_in(self.folder, listing(*suites))
                generated, listed = discover(self.folder, program, durations)
                self.assertEqual(limits(generated), {f"stand_in_tests:{name}": limit for name, limit in expected.items()})
                # Every suite's cases are in exactly one entry's filter.
                filters = entries(generated).values()
                for name, count in suites:
                    self.assertEqual(sum(f"{name}.*" in f.split(":") for f in filters), 1, name)
                self.assertEqual(len(listed), sum(count for _, count in suites))

    def test_a_suite_of_long_cases_only_has_no_group(self):
        program = stand_in(self.folder, "Slow.\n  One\n  Two\n")
        generated, _ = discover(self.folder, program, "stand_in_tests:Slow.One 1 9\nstand_in_tests:Slow.Two 1 9\n")
        self.assertEqual(entries(generated), {"stand_in_tests:Slow.One": "Slow.One", "stand_in_tests:Slow.Two": "Slow.Two"})

    def test_a_listing_that_fails_or_cannot_be_read_leaves_a_failing_entry(self):
        for listing, exit_code, reason in [(LISTING, 3, "stand-in failed"),
                                           ("Paths.\n  JoinsSegments\nSegmentation fault\n", 0, "unexpected line"),
                                           ("", 0, "lists no cases")]:
            with self.subTest(reason=reason):
                program = stand_in(self.folder, listing, exit_code)
                generated, cases = discover(self.folder, program)
                self.assertEqual(entries(generated), {"stand_in_tests:listing": None})
                self.assertIn("WILL_FAIL TRUE", generated)
                self.assertIn(reason, generated)
                self.assertEqual(cases, [])


def report(folder, *arguments):
    return subprocess.run([sys.executable, str(ROOT / "scripts/gtest-report.py"), *arguments, str(folder / "reports")],
                          capture_output=True, text=True)


class CaseCheck(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = Path(self.scratch.name)
        (self.folder / "reports").mkdir()
        (self.folder / "build").mkdir()
        (self.folder / "build" / "stand_in_tests_cases.txt").write_text("Paths.JoinsSegments\nPaths.KeepsTheRoot\n")
        # A list of a binary that wrote no report (not run this time) is not checked.
        (self.folder / "build" / "other_tests_cases.txt").write_text("Other.Case\n")

    def tearDown(self):
        self.scratch.cleanup()

    def write_report(self, *cases):
        body = "".join(f'<testcase name="{name}" status="run" result="completed" time="0.1" classname="Paths"/>'
                       for name in cases)
        (self.folder / "reports" / "stand_in_tests.Paths.xml").write_text(textwrap.dedent(f"""\
            <?xml version="1.0" encoding="UTF-8"?>
            <testsuites><testsuite name="Paths">{body}</testsuite></testsuites>"""))

    def test_a_listed_case_without_a_result_fails_the_report(self):
        self.write_report("JoinsSegments")
        result = report(self.folder, "--brief", "--cases", str(self.folder / "build"))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("not run  stand_in_tests  Paths.KeepsTheRoot", result.stdout)
        self.assertNotIn("Other.Case", result.stdout)

    def test_every_listed_case_with_a_result_passes_and_brief_leaves_out_the_passed(self):
        self.write_report("JoinsSegments", "KeepsTheRoot")
        result = report(self.folder, "--brief", "--cases", str(self.folder / "build"))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout.strip(), "1 reports: 2 passed")
        self.assertIn("passed  stand_in_tests.Paths  Paths.KeepsTheRoot", report(self.folder).stdout)

    def test_a_failed_case_is_printed_after_the_passed_ones_beside_the_summary(self):
        # A log is often shown by its tail: the failure must be there.
        (self.folder / "reports" / "stand_in_tests.Paths.xml").write_text(textwrap.dedent("""\
            <?xml version="1.0" encoding="UTF-8"?>
            <testsuites><testsuite name="Paths">
            <testcase name="JoinsSegments" status="run" result="completed" time="0.1" classname="Paths">
            <failure message="paths.cpp:7: Failure">paths.cpp:7: Failure</failure></testcase>
            <testcase name="KeepsTheRoot" status="run" result="completed" time="0.1" classname="Paths"/>
            </testsuite></testsuites>"""))
        result = report(self.folder)
        self.assertEqual(result.returncode, 1, result.stdout)
        lines = result.stdout.rstrip().splitlines()
        self.assertTrue(lines[-1].startswith("1 reports:"), lines)
        failed = max(i for i, line in enumerate(lines) if line.lstrip().startswith("failed"))
        passed = max(i for i, line in enumerate(lines) if line.lstrip().startswith("passed"))
        self.assertGreater(failed, passed, lines)
        self.assertIn("paths.cpp:7: Failure", "\n".join(lines[failed:]))


if __name__ == "__main__":
    unittest.main()
