#!/usr/bin/env python3
"""Prints every case's result from GoogleTest XML reports, one line a case.

    gtest-report.py [--brief] [--cases <build folder>] <folder of .xml reports>

Used where cases share a process: the Windows tests under Wine run a binary
(or a shard of it) at a time, the native tests a few suites at a time
(cmake/DiscoverTestGroups.cmake). ctest then knows the binary or the suites,
and this keeps each case's result in the log. --brief leaves out the cases
that passed. --cases checks the reports against the lists of cases that the
native discovery writes into the build folder (<binary>_cases.txt): a listed
case with no result in its binary's reports was never run, and fails the
report. A binary that stopped before its end wrote no report;
ctest already counts it as failed and shows the case it stopped in.
Failed cases come first, each with its failure messages, so a log cut to
its first lines after the phase still says what went wrong.
Exits 1 when a report names a failed case or cannot be read.
"""
import argparse
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def case_result(case):
    if case.find("failure") is not None:
        return "failed"
    if case.get("status") == "notrun":
        return "disabled"
    if case.get("result") == "skipped" or case.find("skipped") is not None:
        return "skipped"
    return "passed"


def failure_lines(case, most=12):
    lines = []
    for failure in case.iter("failure"):
        text = failure.get("message") or failure.text or ""
        lines.extend(line for line in text.splitlines() if line.strip())
    if len(lines) > most:
        lines = lines[:most] + [f"... {len(lines) - most} more lines"]
    return [f"          {line}" for line in lines]


def missing_cases(case_lists, seen):
    """Listed cases of the binaries that wrote reports, without a result."""
    missing = []
    for case_list in case_lists:
        binary = case_list.name[: -len("_cases.txt")]
        if binary not in seen:
            continue  # not run at all (a subset of the tests), or an old list
        try:
            listed = case_list.read_text().split()
        except OSError as error:
            missing.append(f"{binary}: unreadable list of cases: {error}")
            continue
        missing.extend(f" not run  {binary}  {case}" for case in listed if case not in seen[binary])
    return missing


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--brief", action="store_true")
    parser.add_argument("--cases", type=Path)
    parser.add_argument("reports", type=Path)
    args = parser.parse_args()
    reports = sorted(args.reports.glob("*.xml"))
    status = 0
    totals = {}
    failed = []
    results = []
    seen = {}
    for report in reports:
        label = report.stem
        try:
            root = ET.parse(report).getroot()
        except (ET.ParseError, OSError) as error:
            print(f"{label}: unreadable report: {error}")
            status = 1
            continue
        cases_of_binary = seen.setdefault(label.split(".")[0], set())
        for case in root.iter("testcase"):
            result = case_result(case)
            totals[result] = totals.get(result, 0) + 1
            name = f"{case.get('classname')}.{case.get('name')}"
            cases_of_binary.add(name)
            line = f"{result:>8}  {label}  {name}  {float(case.get('time', '0')):.2f} s"
            skipped = case.find("skipped")
            if result == "skipped" and skipped is not None and skipped.get("message"):
                line += f"  ({skipped.get('message').strip().splitlines()[-1]})"
            if not (args.brief and result == "passed"):
                results.append(line)
            if result == "failed":
                status = 1
                failed.append([line] + failure_lines(case))
    missing = missing_cases(sorted(args.cases.rglob("*_cases.txt")), seen) if args.cases else []
    if missing:
        status = 1
        totals["not run"] = len(missing)
    for line in missing + results:
        print(line)
    # Failures last, beside the summary: a log shown by its tail (CI's
    # excerpt) then still names them.
    for lines in failed:
        print("\n".join(lines))
    summary = ", ".join(f"{count} {result}" for result, count in sorted(totals.items()))
    print(f"{len(reports)} reports: {summary or 'no cases'}")
    return status


if __name__ == "__main__":
    sys.exit(main())
