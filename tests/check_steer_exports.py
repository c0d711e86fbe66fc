#!/usr/bin/env python3
"""Fails when libsteer exports a symbol of its copy of the network library other than
those of CHttpRequest and CUrl, or stops exporting those two."""
import re
import subprocess
import sys


def main():
    library, version_script = sys.argv[1], sys.argv[2]
    hidden = set(re.findall(r'"([^"]+)";', open(version_script).read()))
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
    leaked = sorted(exported & hidden)
    demangled = subprocess.run(["c++filt"], input="\n".join(sorted(exported)) + "\n",
                               check=True, capture_output=True, text=True).stdout
    kept = [name for name in ("CHttpRequest::", "CUrl::") if name not in demangled]
    if leaked:
        print(f"libsteer exports {len(leaked)} symbols of its network copy, e.g. {leaked[:5]}")
    if kept:
        print(f"libsteer does not export {kept}")
    if leaked or kept or not hidden:
        return 1
    print(f"libsteer keeps {len(hidden)} network symbols to itself and exports CHttpRequest and CUrl")
    return 0


if __name__ == "__main__":
    sys.exit(main())
