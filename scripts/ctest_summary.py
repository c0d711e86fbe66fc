#!/usr/bin/env python3
"""Sums up CTest runs: passed, skipped and failed tests, with one line for each reason tests
were skipped.

Each GoogleTest suite is one CTest entry that writes GoogleTest's XML report to
<results>/gtest-results/<program>/<suite>.xml, where <results> is the folder of the CTest
JUnit file given; its tests are counted from that report. An entry that failed although its
report shows no failed test (a crash, a leak found at the program's end, a time-out) counts
as one failure under its own name. Entries without a report (corpus replays, build checks)
count as one test each, from CTest's JUnit file.

Some tests run again in a child process of their program (in a network namespace, under a
mocked USB bus, with a Qt application of its own) and skip in the parent; the child writes
its report beside the parent's as <suite>.child-<tag>.xml. Such a test counts once, with
the result it had where it really ran."""
import glob
import os
import sys
import xml.etree.ElementTree as ET


def gtest_report(build, entry):
    """The GoogleTest report of a suite entry, or None."""
    name = entry.replace("/", "_")
    found = glob.glob(os.path.join(glob.escape(build), "gtest-results", "*", glob.escape(name) + ".xml"))
    return found[0] if found else None


MAX_REASON = 160


def skip_message(case):
    """The reason a skipped test gave: its first line, at most MAX_REASON characters."""
    skipped = case.find("skipped")
    message = skipped.get("message", "") if skipped is not None else ""
    lines = [line.strip() for line in message.splitlines() if line.strip()]
    # The first line is the file and line of GTEST_SKIP.
    if lines and ":" in lines[0] and lines[0].rsplit(":", 1)[1].isdigit():
        lines = lines[1:]
    if not lines:
        return "no reason given"
    reason = lines[0]
    if len(reason) > MAX_REASON:
        reason = reason[:MAX_REASON - 3].rstrip() + "..."
    return reason


def case_result(case):
    """(kind, reason) of one GoogleTest test case, or None for a test that did not run."""
    if case.find("failure") is not None or case.find("error") is not None:
        return ("failed", None)
    if case.find("skipped") is not None or case.get("result") == "skipped":
        return ("skipped", skip_message(case))
    if case.get("status") == "notrun":
        return None
    return ("passed", None)


def child_results(results_dir):
    """The tests that child runs ran, by name: their worst result over all child reports."""
    found = {}
    rank = {"failed": 2, "passed": 1, "skipped": 0}
    pattern = os.path.join(glob.escape(results_dir), "gtest-results", "*", "*.child-*.xml")
    for report in sorted(glob.glob(pattern)):
        try:
            cases = list(ET.parse(report).getroot().iter("testcase"))
        except (OSError, ET.ParseError) as e:
            print(f"cannot read {report}: {e}")
            continue
        for case in cases:
            result = case_result(case)
            if result is None:
                continue
            name = case.get("classname", "?") + "." + case.get("name", "?")
            if name not in found or rank[result[0]] > rank[found[name][0]]:
                found[name] = result
    return found


def record(results, key, result):
    before = results.get(key, (None, None))[0]
    if result[0] == "passed" and before in ("failed", "passed again"):
        result = ("passed again", None)
    results[key] = result


def main():
    # A test run again in the same build folder (the tracer-crash retry) counts by its last
    # result; the same test name in another build (the ThreadSanitizer one) counts apart.
    results = {}
    children_of = {}  # results folder -> tests run by child runs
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
            if build not in children_of:
                children_of[build] = child_results(build)
            children = children_of[build]
            for case in cases:
                test = case.get("classname", name) + "." + case.get("name", "?")
                key = (build, test)
                result = case_result(case)
                if result is None:
                    continue
                # A test that skipped here because it runs in a child counts as it did there.
                if result[0] == "skipped" and test in children:
                    result = children[test]
                elif result[0] == "passed" and children.get(test, ("passed",))[0] == "failed":
                    result = children[test]
                if result[0] == "failed":
                    any_failed = True
                record(results, key, result)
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
        # One line for each reason, with the tests that gave it.
        by_reason = {}
        for name, reason in skipped:
            by_reason.setdefault(reason, []).append(name)
        print("skipped, one line for each reason:")
        for reason, names in sorted(by_reason.items(), key=lambda item: (-len(item[1]), item[0])):
            shown = ", ".join(names[:3]) + (f" and {len(names) - 3} more" if len(names) > 3 else "")
            print(f"  {reason} [{len(names)}: {shown}]")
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
