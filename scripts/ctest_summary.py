#!/usr/bin/env python3
"""Sums up CTest runs from their JUnit files: passed, skipped and failed tests, with the
reason each skipped test gave (GoogleTest prints it after "Skipped")."""
import os
import sys
import xml.etree.ElementTree as ET


def skip_reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped"):
            reason = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]") or follow.startswith("[  FAILED  ]"):
                    break
                if follow.strip():
                    reason.append(follow.strip())
            return " ".join(reason) or "no reason given"
    return "no reason given"


def main():
    # A test run again in the same build folder (the tracer-crash retry) counts by its last
    # result; the same test name in another build (the ThreadSanitizer one) counts apart.
    results = {}
    unreadable = 0
    for path in sys.argv[1:]:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"cannot read {path}: {e}")
            unreadable += 1
            continue
        for case in root.iter("testcase"):
            status = case.get("status", "")
            out = case.findtext("system-out") or ""
            key = (os.path.dirname(os.path.abspath(path)), case.get("name", "?"))
            before = results.get(key, (None, None))[0]
            if case.find("failure") is not None or status == "fail":
                result = ("failed", None)
            elif case.find("skipped") is not None or status in ("notrun", "disabled"):
                result = ("skipped", skip_reason(out))
            else:
                result = ("passed again" if before == "failed" else "passed", None)
            results[key] = result
    skipped = [(key[1], reason) for key, (kind, reason) in results.items() if kind == "skipped"]
    again = [key[1] for key, (kind, _) in results.items() if kind == "passed again"]
    passed = sum(1 for kind, _ in results.values() if kind in ("passed", "passed again"))
    failed = unreadable + sum(1 for kind, _ in results.values() if kind == "failed")
    if skipped:
        print("skipped tests and why:")
        for name, reason in skipped:
            print(f"  {name}: {reason}")
    if again:
        print("passed when run again after the leak checker's tracer crashed:")
        for name in again:
            print(f"  {name}")
    print(f"{passed} passed, {len(skipped)} skipped, {failed} failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
