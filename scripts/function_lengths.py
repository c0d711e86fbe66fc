#!/usr/bin/env python3
"""Lists the C and C++ functions longer than a limit (120 lines unless told) in the given
folders, sources and tests alike, and fails when there is one.

A function that long does several things; the next reader has to find its steps before
changing one. Lengths come from universal-ctags (Debian's universal-ctags): a function runs
from the line its tag is on to the line ctags gives as its end, so a lambda counts toward
the function around it, and a GoogleTest TEST body is a function like any other.

    python3 scripts/function_lengths.py [--max LINES] FOLDER...

Prints one line for each function over the limit, longest first ("LINES FILE:LINE NAME"),
and exits with 1 when it printed any, with 2 when ctags could not be run or found no
function."""

import argparse
import json
import os
import subprocess
import sys


def functions(folders):
    """(file, first line, last line, name) for every function ctags finds in the folders."""
    command = ["ctags", "-R", "--output-format=json", "--fields=+ne", "--kinds-C=f", "--kinds-C++=f",
               "--languages=C,C++", "-f", "-"] + folders
    try:
        listing = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"function_lengths: ctags failed: {error}", file=sys.stderr)
        sys.exit(2)
    for line in listing.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or "end" not in tag:
            continue
        name = tag["name"]
        # An anonymous namespace's scope is a made-up name ("__anon...") that says nothing.
        scope = [part for part in tag.get("scope", "").split("::") if part and not part.startswith("__anon")]
        name = "::".join(scope + [name])
        yield tag["path"], tag["line"], tag["end"], name


def heading(path, line):
    """The function's first source line, which names a TEST's suite and case."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                if number == line:
                    return " ".join(text.split())
    except OSError:
        pass
    return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--max", type=int, default=120, help="the longest a function may be, in lines")
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()
    missing = [f for f in args.folders if not os.path.isdir(f)]
    if missing:
        parser.error("no such folder: " + ", ".join(missing))

    found = list(functions(args.folders))
    # A ctags that gives no end lines (another ctags than universal-ctags) would pass anything.
    if not found:
        print("function_lengths: ctags gave no function with its end line", file=sys.stderr)
        return 2
    long = sorted(((end - first + 1, path, first, name) for path, first, end, name in found if end - first + 1 > args.max),
                  reverse=True)
    for lines, path, first, name in long:
        text = heading(path, first)
        print(f"{lines} {path}:{first} {name}" + (f"  [{text}]" if name.endswith(("TEST", "TEST_F", "TEST_P")) else ""))
    if long:
        print(f"{len(long)} function(s) over {args.max} lines: split each into named steps.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
