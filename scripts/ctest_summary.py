#!/usr/bin/env python3
"""Sums up CTest runs: passed, skipped and failed tests, with the reason each skipped test gave.

Each GoogleTest suite is one CTest entry that writes GoogleTest's XML report to
<build>/gtest-results/<program>/<suite>.xml; its tests are counted from that report. An entry
that failed although its report shows no failed test (a crash, a leak found at the program's
end, a time-out) counts as one failure under its own name. Entries without a report (corpus
replays, build checks) count as one test each, from CTest's JUnit file."""
import glob
import os
import sys
import xml.etree.ElementTree as ET


def gtest_report(build, entry):
    """The GoogleTest report of a suite entry, or None."""
    name = entry.replace("/", "_")
    found = glob.glob(os.path.join(glob.escape(build), "gtest-results", "*", glob.escape(name) + ".xml"))
    return found[0] if found else None


def skip_message(case):
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    lines = [line.strip() for line in message.splitlines() if line.strip()]
    # The first line is the file and line of GTEST_SKIP.
    if lines and ":" in lines[0] and lines[0].rsplit(":", 1)[1].isdigit():
        lines = lines[1:]
    return " ".join(lines) or "no reason given"


def record(results, key, result):
    before = results.get(key, (None, None))[0]
    if result[0] == "passed" and before in ("failed", "passed again"):
        result = ("passed again", None)
    results[key] = result


def main():
    # A test run again in the same build folder (the tracer-crash retry) counts by its last
    # result; the same test name in another build (the ThreadSanitizer one) counts apart.
    results = {}
    unreadable = 0
    for path in sys.argv[1:]:
        build = os.path.dirname(os.path.abspath(path))
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"cannot read {path}: {e}")
            unreadable += 1
            continue
        for entry in root.iter("testcase"):
            name = entry.get("name", "?")
            status = entry.get("status", "")
            entry_failed = entry.find("failure") is not None or status == "fail"
            report = gtest_report(build, name)
            if report is None:
                if entry_failed:
                    result = ("failed", None)
                elif entry.find("skipped") is not None or status in ("notrun", "disabled"):
                    result = ("skipped", "no reason given")
                else:
                    result = ("passed", None)
                record(results, (build, name), result)
                continue
            try:
                cases = list(ET.parse(report).getroot().iter("testcase"))
            except (OSError, ET.ParseError) as e:
                print(f"cannot read {report}: {e}")
                cases = []
            any_failed = False
            for case in cases:
                key = (build, case.get("classname", name) + "." + case.get("name", "?"))
                if case.find("failure") is not None or case.find("error") is not None:
                    any_failed = True
                    record(results, key, ("failed", None))
                elif case.find("skipped") is not None or case.get("result") == "skipped":
                    record(results, key, ("skipped", skip_message(case)))
                elif case.get("status") == "notrun":
                    continue
                else:
                    record(results, key, ("passed", None))
            # The program itself: a failure its tests do not show, or an empty report.
            program = (build, name + " (the program)")
            if entry_failed and not any_failed:
                record(results, program, ("failed", None))
            elif not entry_failed and program in results:
                record(results, program, ("passed", None))
    skipped = [(key[1], reason) for key, (kind, reason) in results.items() if kind == "skipped"]
    again = [key[1] for key, (kind, _) in results.items() if kind == "passed again"]
    failed = [key[1] for key, (kind, _) in results.items() if kind == "failed"]
    passed = sum(1 for key, (kind, _) in results.items()
                 if kind in ("passed", "passed again") and not key[1].endswith(" (the program)"))
    if skipped:
        print("skipped tests and why:")
        for name, reason in skipped:
            print(f"  {name}: {reason}")
    if again:
        print("passed when run again after the leak checker's tracer crashed:")
        for name in again:
            print(f"  {name}")
    if failed:
        print("failed:")
        for name in failed:
            print(f"  {name}")
    print(f"{passed} passed, {len(skipped)} skipped, {len(failed) + unreadable} failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
