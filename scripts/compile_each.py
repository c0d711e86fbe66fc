#!/usr/bin/env python3
"""Compiles every source file of a build on its own, syntax only, as -DQR_UNITY_BUILD=OFF
would compile it (those the build compiled on their own already, see sources_of).

A unity batch hides a file that misses an include whenever an earlier file of its batch
included the header; compiled on its own, the file fails. This reads the build's
compile_commands.json (CMAKE_EXPORT_COMPILE_COMMANDS), gives each source of a batch the
batch's command line, and runs only the compiler's front end (-fsyntax-only): a file costs
its parse, the build's precompiled headers serve as they do in the build, and nothing is
written. Run it after the build, whose generated headers the sources include.

A file that passed is not compiled again while its command line and every file its batch
depends on (ninja's record of the batch's headers) stay the same: the passes are kept in
<build folder>/compile_each.json.

    python3 scripts/compile_each.py <build folder> [--jobs N] [--match REGEX]...

--match keeps the sources whose path (relative to the source tree) matches one of the
expressions; without it every source is compiled. Exit code 1 when any file failed."""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

SOURCE_TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^#include "([^"]+)"\s*$')


def syntax_only(args, source):
    """The compile command for `source` alone, with its output dropped."""
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ", "-c"):
            skip = True
            continue
        if arg in ("-MD", "-MMD"):
            continue
        kept.append(arg)
    # ccache cannot keep a run that writes nothing.
    if kept and os.path.basename(kept[0]) == "ccache":
        kept = kept[1:]
    return kept + ["-fsyntax-only", "-c", source]


def sources_of(entry):
    """The sources of one compile_commands.json entry that the build never compiled on their
    own: a unity batch's members after its first. A file the build compiles alone, and the
    first of a batch (before it comes only the precompiled header, which it has alone too),
    already compiled with this very command line."""
    path = os.path.join(entry["directory"], entry["file"])
    if "/unity/" not in path or not path.endswith(".cxx"):
        return []
    members = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = INCLUDE.match(line)
            if m:
                members.append(os.path.normpath(os.path.join(os.path.dirname(path), m.group(1))))
    return members[1:]


def object_of(args):
    """The object file a compile command writes (its -o), or None."""
    for i, arg in enumerate(args[:-1]):
        if arg == "-o":
            return args[i + 1]
    return None


def ninja_deps(build):
    """Every object's recorded dependencies, from ninja's log of them: {object: [file, ...]}."""
    done = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True)
    deps = {}
    current = None
    for line in done.stdout.splitlines():
        if not line:
            continue
        if not line.startswith(" "):
            current = line.split(": #deps", 1)[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(line.strip())
    return deps


class Fingerprints:
    """Hashes of files, each file read once."""

    def __init__(self):
        self.known = {}

    def of(self, path):
        if path not in self.known:
            try:
                with open(path, "rb") as f:
                    self.known[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self.known[path] = "missing"
        return self.known[path]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--match", action="append", default=[])
    args = parser.parse_args()

    with open(os.path.join(args.build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    patterns = [re.compile(m) for m in args.match]
    deps = ninja_deps(args.build)
    prints = Fingerprints()
    chosen = {}
    for entry in entries:
        command = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        # What the check's outcome can depend on: the command line and every file the batch read.
        key = hashlib.sha256("\0".join(command).encode())
        for dep in deps.get(object_of(command) or "", []) or [entry["file"]]:
            key.update(f"{dep}\0{prints.of(os.path.join(entry['directory'], dep))}\0".encode())
        for source in sources_of(entry):
            path = os.path.relpath(source, SOURCE_TREE)
            # Generated files (forms, resources, moc) and third-party code are not ours to fix.
            if path.startswith("..") or not source.endswith(".cpp"):
                continue
            if patterns and not any(p.search(path) for p in patterns):
                continue
            chosen.setdefault(path, (entry["directory"], syntax_only(command, source),
                                     hashlib.sha256((key.hexdigest() + prints.of(source)).encode()).hexdigest()))

    stamps_path = os.path.join(args.build, "compile_each.json")
    try:
        with open(stamps_path, encoding="utf-8") as f:
            passed = json.load(f)
    except (OSError, ValueError):
        passed = {}
    todo = {path: item for path, item in chosen.items() if passed.get(path) != item[2]}

    def run(item):
        path, (directory, command, _) = item
        done = subprocess.run(command, cwd=directory, capture_output=True, text=True)
        return path, done.returncode, done.stderr

    started = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for path, code, errors in pool.map(run, sorted(todo.items())):
            if code != 0:
                failed.append(path)
                passed.pop(path, None)
                sys.stderr.write(f"== {path} does not compile on its own:\n{errors}\n")
            else:
                passed[path] = todo[path][2]
    with open(stamps_path + ".new", "w", encoding="utf-8") as f:
        json.dump(passed, f, indent=0, sort_keys=True)
    os.replace(stamps_path + ".new", stamps_path)
    print(f"compiled {len(todo)} of {len(chosen)} sources one by one in {time.monotonic() - started:.0f} s "
          f"({len(chosen) - len(todo)} unchanged since they passed); "
          f"{len(failed)} failed{': ' + ', '.join(sorted(set(failed))) if failed else ''}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
