#!/usr/bin/env python3
"""Fails when a built library or the executable links one of ours that it may not."""
import os
import subprocess
import sys

OURS = ["libbase", "libzqi", "libzqr", "libzqgui", "libgallery", "libsteer"]
ALLOWED = {
    "libbase.so": set(),
    "libzqi.so": {"libbase"},
    "libzqr.so": {"libbase", "libzqi"},
    "libzqgui.so": {"libbase", "libzqi"},
    "libgallery.so": {"libzqgui", "libzqr", "libbase", "libzqi"},
    "libsteer.so": {"libgallery", "libzqgui", "libzqr", "libbase", "libzqi"},
    "QuorvanRemote": {"libsteer", "libgallery", "libzqgui", "libzqi", "libbase"},
}


def needed(path):
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    libs = set()
    for line in out.splitlines():
        if "(NEEDED)" in line:
            name = line.split("[", 1)[1].split("]", 1)[0]
            stem = name.split(".so", 1)[0]
            if stem in OURS:
                libs.add(stem)
    return libs


def main():
    out_dir = sys.argv[1]
    bad = 0
    for binary, allowed in ALLOWED.items():
        path = os.path.join(out_dir, binary)
        if not os.path.exists(path):
            print(f"missing build output: {path}")
            bad += 1
            continue
        extra = needed(path) - allowed
        if extra:
            print(f"{binary} links {sorted(extra)}, which it may not")
            bad += 1
    if bad:
        return 1
    print("link directions hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
