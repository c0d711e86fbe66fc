#!/usr/bin/env python3
"""Sums up CTest runs from their JUnit files: passed, skipped and failed tests, with the
reason each skipped test gave (GoogleTest prints it after "Skipped")."""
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
    passed = failed = 0
    skipped = []
    for path in sys.argv[1:]:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            print(f"cannot read {path}: {e}")
            failed += 1
            continue
        for case in root.iter("testcase"):
            status = case.get("status", "")
            out = case.findtext("system-out") or ""
            if case.find("failure") is not None or status == "fail":
                failed += 1
            elif case.find("skipped") is not None or status in ("notrun", "disabled"):
                skipped.append((case.get("name", "?"), skip_reason(out)))
            else:
                passed += 1
    if skipped:
        print("skipped tests and why:")
        for name, reason in skipped:
            print(f"  {name}: {reason}")
    print(f"{passed} passed, {len(skipped)} skipped, {failed} failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
