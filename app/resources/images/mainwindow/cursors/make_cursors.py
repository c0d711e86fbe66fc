#!/usr/bin/env python3
"""Draws the live-view window's four mouse cursors as 32 x 32 cursor files (.cur, one 32-bit
image with its alpha channel and its 1-bit mask, and the hot spot in the directory entry):

    zoom_in.cur    a magnifier with a plus: a click zooms in
    zoom_out.cur   a magnifier with a minus: a click zooms out
    AF2.cur        an autofocus frame with its centre mark: a click focuses at that point
    AF2_1.cur      the same frame, filled and red: autofocus at a point is running

Every picture is computed here from simple shapes (white lines with a black edge, so that
they show on any picture); nothing comes from elsewhere. The files are kept in the tree
beside this script; run it again after a change:
    make_cursors.py <output folder>   (normally the folder of this script)
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "panels"))
import make_panel_icons  # noqa: E402  (the shared antialiased shape painter)

SIZE = 32
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
RED = (230, 40, 30)


def render(shapes):
    """Paints (inside(x, y), rgb) shapes in order onto a transparent SIZE x SIZE picture,
    antialiased, as the panel icons are painted; rows of (r, g, b, a) from the top."""
    return make_panel_icons.render(SIZE, SIZE, shapes)


def cur(path, pixels, hot_x, hot_y):
    """Writes the picture as a cursor file: directory, entry with the hot spot, bitmap header,
    bottom-up BGRA rows, then the bottom-up mask (a set bit is a transparent pixel)."""
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask = b""
    for row in reversed(pixels):
        bits = 0
        for x, px in enumerate(row):
            if px[3] == 0:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, hot_x, hot_y, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(directory + entry + image)


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def segment(x0, y0, x1, y1, half):
    """A thick line from (x0, y0) to (x1, y1), `half` wide on each side."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= half

    return inside


def magnifier(plus):
    # The lens centre at (12, 12) is the hot spot.
    c = 12.5
    shapes = [
        (segment(c + 7, c + 7, 29, 29, 3.2), BLACK),
        (segment(c + 7, c + 7, 28.5, 28.5, 1.8), WHITE),
        (ring(c, c, 7.0, 11.0), BLACK),
        (ring(c, c, 8.0, 10.0), WHITE),
        (box(c - 5, c - 1.6, c + 5, c + 1.6), BLACK),
        (box(c - 4, c - 0.6, c + 4, c + 0.6), WHITE),
    ]
    if plus:
        shapes += [(box(c - 1.6, c - 5, c + 1.6, c + 5), BLACK), (box(c - 0.6, c - 4, c + 0.6, c + 4), WHITE)]
        # The horizontal bar again, so the cross has no black seam in its middle.
        shapes += [(box(c - 4, c - 0.6, c + 4, c + 0.6), WHITE)]
    return render(shapes)


def af_frame(running):
    # The frame's centre at (15, 15) is the hot spot.
    c = 15.5
    ink = RED if running else WHITE
    shapes = []
    # Four corner brackets, each an L of two bars, black edge under the ink.
    for sx in (-1, 1):
        for sy in (-1, 1):
            corner_x, corner_y = c + sx * 12, c + sy * 12
            for edge, colour in ((1.6, BLACK), (0.6, ink)):
                shapes.append((box(min(corner_x, corner_x - sx * 7) - edge, corner_y - edge,
                                   max(corner_x, corner_x - sx * 7) + edge, corner_y + edge), colour))
                shapes.append((box(corner_x - edge, min(corner_y, corner_y - sy * 7) - edge,
                                   corner_x + edge, max(corner_y, corner_y - sy * 7) + edge), colour))
    if running:
        shapes += [(disc(c, c, 4.0), BLACK), (disc(c, c, 3.0), ink)]
    else:
        shapes += [(ring(c, c, 1.8, 4.6), BLACK), (ring(c, c, 2.6, 3.8), ink)]
    return render(shapes)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    cur(os.path.join(out, "zoom_in.cur"), magnifier(True), 12, 12)
    cur(os.path.join(out, "zoom_out.cur"), magnifier(False), 12, 12)
    cur(os.path.join(out, "AF2.cur"), af_frame(False), 15, 15)
    cur(os.path.join(out, "AF2_1.cur"), af_frame(True), 15, 15)


if __name__ == "__main__":
    main()
