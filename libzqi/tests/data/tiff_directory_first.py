#!/usr/bin/env python3
"""Rewrites a classic TIFF so that its first directory comes right after the header.

ImageMagick and libtiff write the directory after the pixel data, so a file cut short
loses its directory; cameras and other writers put it first, and a file of theirs cut
short keeps its directory and loses pixel data. Usage: tiff_directory_first.py IN OUT

The new file is the header, the directory (next-directory link 0, pointers to
sub-directories dropped), the values of its entries that do not fit in an entry, and then
every byte of the old file after its header: the pixel data moves by the size of what was
put in front, and the strip or tile offsets move with it.
"""
import struct
import sys

TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}
OFFSET_TAGS = (273, 324)  # StripOffsets, TileOffsets
POINTER_TAGS = (330, 34665, 34853, 40965)  # sub-directories: left out

data = bytearray(open(sys.argv[1], "rb").read())
order = "<" if data[:2] == b"II" else ">"
if struct.unpack(order + "H", data[2:4])[0] != 42:
    sys.exit("not a classic TIFF")
first = struct.unpack(order + "I", data[4:8])[0]
count = struct.unpack(order + "H", data[first:first + 2])[0]
entries = []
for i in range(count):
    at = first + 2 + 12 * i
    tag, kind, n = struct.unpack(order + "HHI", data[at:at + 8])
    entries.append((tag, kind, n, bytes(data[at + 8:at + 12])))
entries = [e for e in entries if e[0] not in POINTER_TAGS]
directory_size = 2 + 12 * len(entries) + 4
blobs = bytearray()
placed = []  # (tag, kind, n, inline value or None, blob start in blobs)
for tag, kind, n, value in entries:
    size = TYPE_SIZES.get(kind, 1) * n
    if size <= 4:
        placed.append((tag, kind, n, value, None))
    else:
        where = struct.unpack(order + "I", value)[0]
        placed.append((tag, kind, n, None, len(blobs)))
        blobs += data[where:where + size]
        if len(blobs) % 2:
            blobs += b"\0"
front = 8 + directory_size + len(blobs)
shift = front - 8  # the old bytes after the header move by this much

out_entries = bytearray()
for tag, kind, n, value, blob in placed:
    if tag in OFFSET_TAGS:
        fmt = order + ("H" if kind == 3 else "I")
        width = 2 if kind == 3 else 4
        if blob is None:
            values = [struct.unpack(fmt, value[j * width:(j + 1) * width])[0] + shift for j in range(n)]
            value = b"".join(struct.pack(fmt, v) for v in values).ljust(4, b"\0")
        else:
            for j in range(n):
                at = blob + j * width
                old = struct.unpack(fmt, blobs[at:at + width])[0]
                blobs[at:at + width] = struct.pack(fmt, old + shift)
    if blob is not None:
        value = struct.pack(order + "I", 8 + directory_size + blob)
    out_entries += struct.pack(order + "HHI", tag, kind, n) + value

header = bytes(data[:4]) + struct.pack(order + "I", 8)
directory = struct.pack(order + "H", len(entries)) + out_entries + struct.pack(order + "I", 0)
open(sys.argv[2], "wb").write(header + directory + blobs + bytes(data[8:]))
