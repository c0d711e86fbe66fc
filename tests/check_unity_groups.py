#!/usr/bin/env python3
"""Checks how cmake/qr_unity_groups.py packs unity batches, on small source files of its own:
files that define the same file-scope helper never share a batch; files that define the same
kName constant of their own do, with that name renamed in each; a constant that a header of
the tree mentions (a class's own kFile) is never renamed, so its files stay apart.

    check_unity_groups.py <source tree>"""
import os
import subprocess
import sys
import tempfile

# name: (files {name: text}, headers {name: text}, what the packing must show)
CASES = {
    "same helper apart": (
        {"a.cpp": "static int helper() { return 1; }\nint a() { return helper(); }\n",
         "b.cpp": "static int helper() { return 2; }\nint b() { return helper(); }\n"},
        {}, "apart"),
    "own constants renamed": (
        {"a.cpp": 'constexpr const char* kSource = "a";\nconst char* a() { return kSource; }\n',
         "b.cpp": 'constexpr const char* kSource = "b";\nconst char* b() { return kSource; }\n'},
        {}, "renamed kSource"),
    "constant of a header kept": (
        {"a.cpp": 'constexpr const char* kFile = "a";\nconst char* a() { return kFile; }\n',
         "b.cpp": 'constexpr const char* kFile = "b";\nconst char* b() { return kFile; }\n'},
        {"c.h": 'struct C { static constexpr const char* kFile = "c"; };\n'}, "apart"),
    "constant no mate defines": (
        {"a.cpp": "constexpr int kOnly = 1;\nint a() { return kOnly; }\n",
         "b.cpp": "int b() { return 2; }\n"},
        {}, "together"),
}


def pack(script, folder, files, headers):
    for name, text in {**files, **headers}.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    list_file = os.path.join(folder, "list.txt")
    with open(list_file, "w", encoding="utf-8") as f:
        f.write("".join(os.path.join(folder, name) + "\n" for name in files))
    done = subprocess.run([sys.executable, script, list_file, "8", folder],
                          capture_output=True, text=True, check=True)
    lines = {}
    for line in done.stdout.splitlines():
        group, rest = line.split(" ", 1)
        path, _, renames = rest.partition("|")
        lines[os.path.basename(path)] = (group, renames)
    return lines


def main():
    script = os.path.join(sys.argv[1], "cmake", "qr_unity_groups.py")
    failures = []
    for case, (files, headers, expected) in CASES.items():
        with tempfile.TemporaryDirectory() as folder:
            lines = pack(script, folder, files, headers)
        groups = {group for group, _ in lines.values()}
        renames = {renamed for _, renamed in lines.values()}
        together = len(groups) == 1 and "-" not in groups
        if expected == "apart":
            ok = not together and renames == {""}
        elif expected == "together":
            ok = together and renames == {""}
        else:
            ok = together and renames == {expected.split(" ", 1)[1]}
        if not ok:
            failures.append(f"{case}: expected {expected}, got {lines}")
    for failure in failures:
        print(failure)
    print(f"{len(CASES) - len(failures)} of {len(CASES)} packing cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
