#!/usr/bin/env python3
"""Fails when a test, benchmark or fuzz driver source makes a scratch file or folder from a
fixed "/tmp/...XXXXXX" pattern instead of the folder TMPDIR names (testpaths::tempDir(),
makeTempFolder(), makeTempFile() in tests/support/qrtestpaths.h)."""
import os
import re
import sys

# A mkstemp/mkdtemp pattern literal under /tmp.
FIXED = re.compile(r'"/tmp/[^"\n]*XXXXXX[^"\n]*"')


def main():
    root = sys.argv[1]
    found = []
    for top in sorted(os.listdir(root)):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            rel = os.path.relpath(folder, root)
            if rel.split(os.sep)[0] in ("build", ".git"):
                dirs[:] = []
                continue
            parts = rel.split(os.sep)
            if not ("tests" in parts or parts[0] in ("bench", "fuzz")):
                continue
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        if FIXED.search(line):
                            found.append(f"{os.path.relpath(path, root)}:{number}: {line.strip()}")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} scratch paths ignore TMPDIR; use tests/support/qrtestpaths.h")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
