#!/usr/bin/env python3
"""Generates libbase/src/text/unicode/unicodetables.inc from the Unicode character
database (UnicodeData.txt and SpecialCasing.txt, as Debian's unicode-data installs them).

    python3 scripts/gen_unicode_tables.py               # rewrite the committed tables
    python3 scripts/gen_unicode_tables.py --check       # exit 1 when they differ
    python3 scripts/gen_unicode_tables.py --output F    # write elsewhere

Layout: every code point with a table entry (0..0x2FAFF, 0xE0000..0x10FFFF) maps through
a two-level table (pages of 256 code points, identical pages stored once) to a record
holding its general category, canonical combining class and simple case deltas.
"""

import argparse
import os
import sys

CATEGORIES = ["Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
              "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So",
              "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co"]
LOW_END = 0x2FAFF          # last code point of the low covered range
HIGH_START = 0xE0000       # first code point of the high covered range
HIGH_END = 0x10FFFF
PAGE = 256
LOW_PAGES = (LOW_END + 1) // PAGE
HIGH_PAGES = (HIGH_END + 1 - HIGH_START) // PAGE
DECOMP_FIRST = 0x00A0
DECOMP_LAST = 0x2FA1D


def covered_code_points():
    yield from range(0, LOW_END + 1)
    yield from range(HIGH_START, HIGH_END + 1)


def read_unicode_data(path):
    cat, ccc, upper, lower, decomp = {}, {}, {}, {}, {}
    range_start = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            c = int(fields[0], 16)
            name = fields[1]
            if name.endswith(", First>"):
                range_start = c
                continue
            first = range_start if name.endswith(", Last>") else c
            range_start = None
            for cp in range(first, c + 1):
                cat[cp] = fields[2]
                ccc[cp] = int(fields[3])
            if fields[5] and not fields[5].startswith("<"):
                decomp[c] = [int(x, 16) for x in fields[5].split()]
            if fields[12]:
                upper[c] = int(fields[12], 16)
            if fields[13]:
                lower[c] = int(fields[13], 16)
    return cat, ccc, upper, lower, decomp


def read_special_casing(path):
    """Unconditional entries only: the locale and context rules are coded by hand."""
    special = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            if len(fields) > 4 and fields[4]:
                continue
            c = int(fields[0], 16)
            lower = [int(x, 16) for x in fields[1].split()]
            upper = [int(x, 16) for x in fields[3].split()]
            special[c] = (lower, upper)
    return special


def full_decomposition(c, decomp):
    if c not in decomp:
        return [c]
    out = []
    for d in decomp[c]:
        out.extend(full_decomposition(d, decomp))
    return out


def c_array(type_name, name, values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        lines.append("    " + ", ".join(str(v) if isinstance(v, str) else "%d" % v for v in chunk) + ",")
    return "static const %s %s[%d] = {\n%s\n};\n" % (type_name, name, len(values), "\n".join(lines))


def generate(ucd_dir):
    cat, ccc, upper, lower, decomp = read_unicode_data(os.path.join(ucd_dir, "UnicodeData.txt"))
    special = read_special_casing(os.path.join(ucd_dir, "SpecialCasing.txt"))

    records = {}
    record_list = []
    page_map = {}
    pages = []
    page_index = []
    for first in list(range(0, LOW_END + 1, PAGE)) + list(range(HIGH_START, HIGH_END + 1, PAGE)):
        page = []
        for cp in range(first, first + PAGE):
            rec = (CATEGORIES.index(cat.get(cp, "Cn")), ccc.get(cp, 0),
                   upper.get(cp, cp) - cp, lower.get(cp, cp) - cp)
            if rec not in records:
                records[rec] = len(record_list)
                record_list.append(rec)
            page.append(records[rec])
        key = tuple(page)
        if key not in page_map:
            page_map[key] = len(pages)
            pages.append(page)
        page_index.append(page_map[key])
    assert len(page_index) == LOW_PAGES + HIGH_PAGES
    assert len(record_list) < 65536 and len(pages) < 65536

    deltas = sorted({r[2] for r in record_list} | {r[3] for r in record_list})
    assert len(deltas) < 256

    title = sorted(cp for cp in cat if cat[cp] == "Lt")

    decomp_rows = []
    decomp_data = []
    for c in sorted(decomp):
        if DECOMP_FIRST <= c <= DECOMP_LAST and not (0xAC00 <= c <= 0xD7A3):
            full = full_decomposition(c, decomp)
            decomp_rows.append((c, len(decomp_data), len(full)))
            decomp_data.extend(full)
    assert len(decomp_data) < 65536

    max_special = max(max(len(l), len(u)) for l, u in special.values())
    assert max_special <= 3

    out = []
    out.append("// Generated by scripts/gen_unicode_tables.py from the Unicode character database")
    out.append("// (UnicodeData.txt, SpecialCasing.txt). Do not edit by hand.\n")
    out.append("namespace ucd_tables {\n")
    out.append("constexpr unsigned int kLowEnd = 0x%X;" % LOW_END)
    out.append("constexpr unsigned int kHighStart = 0x%X;" % HIGH_START)
    out.append("constexpr unsigned int kHighEnd = 0x%X;" % HIGH_END)
    out.append("constexpr unsigned int kLowPages = %d;\n" % LOW_PAGES)
    out.append("// Distinct case deltas (mapping minus code point), indexed by the records.")
    out.append(c_array("int32_t", "kDeltas", deltas, 12))
    out.append("// Index of the zero delta: no mapping.")
    out.append("constexpr uint8_t kNoDelta = %d;\n" % deltas.index(0))
    out.append("// Records: general category, combining class, upper and lower delta index.")
    out.append("struct Record {\n    uint8_t category;\n    uint8_t combiningClass;\n"
               "    uint8_t upperDelta;\n    uint8_t lowerDelta;\n};\n")
    rec_lines = ["    {%d, %d, %d, %d}," % (r[0], r[1], deltas.index(r[2]), deltas.index(r[3]))
                 for r in record_list]
    out.append("static const Record kRecords[%d] = {\n%s\n};\n" % (len(record_list), "\n".join(rec_lines)))
    rec_type = "uint8_t" if len(record_list) <= 256 else "uint16_t"
    out.append("// Page number (low range first, then the high range) to stored page.")
    out.append(c_array("uint16_t", "kPageIndex", page_index, 20))
    out.append("// Stored pages: the record of each of the page's 256 code points.")
    out.append("static const %s kPages[%d][256] = {" % (rec_type, len(pages)))
    for page in pages:
        out.append("  {")
        for i in range(0, PAGE, 32):
            out.append("    " + ",".join("%d" % v for v in page[i:i + 32]) + ",")
        out.append("  },")
    out.append("};\n")
    out.append("// Unconditional full case mappings, sorted; unused slots are 0.")
    out.append("struct SpecialCase {\n    uint32_t c;\n    uint32_t lower[3];\n    uint32_t upper[3];\n};\n")
    sp_lines = []
    for c in sorted(special):
        l, u = special[c]
        l = l + [0] * (3 - len(l))
        u = u + [0] * (3 - len(u))
        sp_lines.append("    {0x%04X, {0x%04X, 0x%04X, 0x%04X}, {0x%04X, 0x%04X, 0x%04X}}," % tuple([c] + l + u))
    out.append("static const SpecialCase kSpecialCases[%d] = {\n%s\n};\n" % (len(special), "\n".join(sp_lines)))
    out.append("// Every title-case letter with its upper- and lower-case forms, sorted.")
    out.append("struct TitleCase {\n    uint32_t title;\n    uint32_t upper;\n    uint32_t lower;\n};\n")
    t_lines = ["    {0x%04X, 0x%04X, 0x%04X}," % (c, upper.get(c, c), lower.get(c, c)) for c in title]
    out.append("static const TitleCase kTitleCases[%d] = {\n%s\n};\n" % (len(title), "\n".join(t_lines)))
    out.append("// Full canonical decompositions (recursively expanded) of U+%04X..U+%04X outside"
               % (DECOMP_FIRST, DECOMP_LAST))
    out.append("// the Hangul syllables, sorted by code point; each row indexes kDecompositionData.")
    out.append("struct Decomposition {\n    uint32_t c;\n    uint16_t offset;\n    uint16_t length;\n};\n")
    d_lines = ["    {0x%04X, %d, %d}," % r for r in decomp_rows]
    out.append("static const Decomposition kDecompositions[%d] = {\n%s\n};\n" % (len(decomp_rows), "\n".join(d_lines)))
    out.append(c_array("uint32_t", "kDecompositionData", ["0x%04X" % v for v in decomp_data], 10))
    out.append("} // namespace ucd_tables")
    return "\n".join(out) + "\n"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", default="/usr/share/unicode", help="folder of the character database")
    parser.add_argument("--output", default=os.path.join(root, "libbase/src/text/unicode/unicodetables.inc"))
    parser.add_argument("--check", action="store_true", help="compare with --output instead of writing")
    args = parser.parse_args()
    text = generate(args.ucd)
    if args.check:
        try:
            with open(args.output, encoding="utf-8") as f:
                same = f.read() == text
        except OSError:
            same = False
        if not same:
            print("%s differs from a fresh generation" % args.output, file=sys.stderr)
            return 1
        return 0
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
