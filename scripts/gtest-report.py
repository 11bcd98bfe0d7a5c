#!/usr/bin/env python3
"""Prints every case's result from GoogleTest XML reports, one line a case.

    gtest-report.py <folder of .xml reports>

Used where a test binary runs all its cases in one process (the Windows
tests under Wine): ctest then knows the binary, and this keeps each case's
result in the log. A binary that stopped before its end wrote no report;
ctest already counts it as failed and shows the case it stopped in.
Failed cases come first, each with its failure messages, so a log cut to
its first lines after the phase still says what went wrong.
Exits 1 when a report names a failed case or cannot be read.
"""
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


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    reports = sorted(Path(sys.argv[1]).glob("*.xml"))
    status = 0
    totals = {}
    failed = []
    results = []
    for report in reports:
        binary = report.stem
        try:
            root = ET.parse(report).getroot()
        except (ET.ParseError, OSError) as error:
            print(f"{binary}: unreadable report: {error}")
            status = 1
            continue
        for case in root.iter("testcase"):
            result = case_result(case)
            totals[result] = totals.get(result, 0) + 1
            name = f"{case.get('classname')}.{case.get('name')}"
            line = f"{result:>8}  {binary}  {name}  {float(case.get('time', '0')):.2f} s"
            skipped = case.find("skipped")
            if result == "skipped" and skipped is not None and skipped.get("message"):
                line += f"  ({skipped.get('message').strip().splitlines()[-1]})"
            results.append(line)
            if result == "failed":
                status = 1
                failed.append([line] + failure_lines(case))
    for lines in failed:
        print("\n".join(lines))
    for line in results:
        print(line)
    summary = ", ".join(f"{count} {result}" for result, count in sorted(totals.items()))
    print(f"{len(reports)} reports: {summary or 'no cases'}")
    return status


if __name__ == "__main__":
    sys.exit(main())
