#!/usr/bin/env python3
"""Writes a linker version script that makes local every symbol the given object files
define, except those of the classes named with --keep.

A library that links objects also linked into another library uses it to keep its copy
to itself. Strong definitions are always made local. Weak ones (inline functions,
template instances, vtables) only when they belong to a class the objects define: weak
definitions of other libraries' inline code stay as they are, shared by every library.
"""
import argparse
import re
import subprocess
import sys

PREFIXES = re.compile(r"^(?:(?:vtable|typeinfo|typeinfo name|VTT|construction vtable|guard variable) for "
                      r"|(?:non-)?virtual thunk to |covariant return thunk to )+")
OWNER = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)(?:<[^:]*>)?(?:::|$)")


def defined_symbols(objects):
    out = subprocess.run(["nm", "-P", "-g", "--defined-only", *objects],
                         check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        # Lines naming the object ("file.o:") carry no symbol type.
        if len(parts) < 2 or len(parts[1]) != 1:
            continue
        name, kind = parts[0], parts[1]
        symbols.setdefault(name, set()).add(kind)
    return symbols


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n",
                         check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def owner(demangled):
    m = OWNER.match(PREFIXES.sub("", demangled))
    return m.group(1) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keep", default="", help="comma-separated class names that stay exported")
    ap.add_argument("--output", required=True)
    ap.add_argument("objects", nargs="+")
    args = ap.parse_args()
    keep = {k for k in args.keep.split(",") if k}

    symbols = defined_symbols(args.objects)
    names = sorted(symbols)
    plain = dict(zip(names, demangle(names)))

    weak_kinds = {"W", "V", "w", "v", "u"}
    strong = [n for n in names if not symbols[n] <= weak_kinds]
    classes = {owner(plain[n]) for n in strong} - {None}

    local = []
    for n in names:
        cls = owner(plain[n])
        if cls in keep:
            continue
        if n in strong or cls in classes:
            local.append(n)

    with open(args.output, "w") as f:
        f.write("/* Generated: the network symbols this library keeps to itself. */\n{\n  local:\n")
        for n in local:
            f.write(f'    "{n}";\n')
        f.write("};\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
