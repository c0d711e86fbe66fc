#!/usr/bin/env python3
"""Draws the tool panels' icons as PNG files: the five battery levels of the camera panel
(32 x 17), the device-list popup's row icons and busy animation (64 x 64), and the focus
bracketing panel's and depth-of-field calculator's buttons (32 x 32).

Every picture is computed here from simple shapes; nothing comes from elsewhere. The PNGs
are kept in the tree beside this script; run it again after a change:
    make_panel_icons.py <output folder>   (normally the folder of this script)
"""
import math
import os
import struct
import sys
import zlib

ON = (40, 120, 220)
OFF = (150, 150, 150)


def png(path, pixels):
    """Writes rows of (r, g, b, a) tuples as an 8-bit RGBA PNG."""
    h = len(pixels)
    w = len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def render(w, h, shapes, samples=4):
    """Paints (inside(x, y), rgb) shapes in order onto a transparent picture, antialiased."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    px, py = x + (sx + 0.5) / samples, y + (sy + 0.5) / samples
                    colour = None
                    for inside, rgb in shapes:
                        if inside(px, py):
                            colour = rgb
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = samples * samples
            if acc[3]:
                row.append((int(acc[0] / acc[3]), int(acc[1] / acc[3]), int(acc[2] / acc[3]), int(255 * acc[3] / n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def frame(x0, y0, x1, y1, t):
    return lambda x, y: rect(x0, y0, x1, y1)(x, y) and not rect(x0 + t, y0 + t, x1 - t, y1 - t)(x, y)


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, t):
    return lambda x, y: (r - t) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, t):
    """A thick line from a to b."""
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        k = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - k * dx) ** 2 + (y - ay - k * dy) ** 2 <= (t / 2) ** 2
    return inside


def battery(level):
    """Level 1 (emptiest) to 5 (full)."""
    share = [0.12, 0.3, 0.5, 0.75, 1.0][level - 1]
    fill = (220, 40, 30) if level == 1 else (230, 150, 20) if level == 2 else (50, 170, 60)
    inner = 26 - 4
    shapes = [(frame(1, 2, 28, 15, 2), (60, 60, 60)), (rect(28, 6, 31, 11), (60, 60, 60)),
              (rect(4, 5, 4 + inner * share, 12), fill)]
    return render(32, 17, shapes)


def camera(rgb):
    return [(rect(10, 22, 54, 50), rgb), (rect(22, 15, 40, 23), rgb), (disc(32, 36, 10), (255, 255, 255)),
            (disc(32, 36, 6), rgb)]


def usb_mark(rgb):
    return [(segment(50, 52, 50, 62, 3), rgb), (segment(45, 56, 50, 52, 2), rgb), (segment(55, 56, 50, 52, 2), rgb)]


def wifi_mark(rgb):
    return [(lambda x, y: ring(50, 62, 12, 3)(x, y) and y < 58 and abs(x - 50) < 8, rgb),
            (lambda x, y: ring(50, 62, 6, 3)(x, y) and y < 60, rgb), (disc(50, 61, 2), rgb)]


def stepper(rgb):
    return [(rect(6, 40, 58, 48), rgb), (rect(22, 26, 42, 40), rgb), (rect(28, 12, 36, 26), rgb),
            (segment(8, 54, 56, 54, 3), rgb)]


def server(rgb):
    shapes = []
    for top in (10, 26, 42):
        shapes += [(frame(10, top, 54, top + 13, 3), rgb), (disc(46, top + 6.5, 2.5), rgb)]
    return shapes


def progress(frame_no):
    shapes = []
    for spoke in range(12):
        angle = spoke * math.pi / 6
        age = (frame_no - spoke) % 12
        grey = 60 + age * 15
        ax, ay = 32 + 12 * math.sin(angle), 32 - 12 * math.cos(angle)
        bx, by = 32 + 26 * math.sin(angle), 32 - 26 * math.cos(angle)
        shapes.append((segment(ax, ay, bx, by, 6), (grey, grey, grey)))
    return render(64, 64, shapes)


def triangle(ax, ay, bx, by, cx, cy):
    def side(px, py, qx, qy, x, y):
        return (qx - px) * (y - py) - (qy - py) * (x - px)
    def inside(x, y):
        d1, d2, d3 = side(ax, ay, bx, by, x, y), side(bx, by, cx, cy, x, y), side(cx, cy, ax, ay, x, y)
        return (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0)
    return inside


def chevrons(count, toward_camera):
    """Steps of focus: one to four arrow heads, pointing left (toward the camera) or right."""
    shapes = []
    width = 7
    start = 16 - count * width / 2
    for i in range(count):
        x0 = start + i * width
        if toward_camera:
            shapes.append((triangle(x0, 16, x0 + 8, 8, x0 + 8, 24), ON))
        else:
            shapes.append((triangle(x0 + 8, 16, x0, 8, x0, 24), ON))
    return render(32, 32, shapes)


def point(letter_side, stored):
    """The near (left bracket) or far (right bracket) point; filled once stored."""
    rgb = (230, 140, 20) if stored else OFF
    shapes = [(frame(6, 6, 26, 26, 3), rgb)] if not stored else [(rect(6, 6, 26, 26), rgb)]
    bar = rect(8, 9, 12, 23) if letter_side == "A" else rect(20, 9, 24, 23)
    shapes.append((bar, (255, 255, 255) if stored else rgb))
    return render(32, 32, shapes)


def move_to(left):
    if left:
        shapes = [(rect(4, 6, 8, 26), ON), (triangle(9, 16, 18, 8, 18, 24), ON), (rect(18, 13, 28, 19), ON)]
    else:
        shapes = [(rect(24, 6, 28, 26), ON), (triangle(23, 16, 14, 8, 14, 24), ON), (rect(4, 13, 14, 19), ON)]
    return render(32, 32, shapes)


def gear():
    shapes = [(ring(16, 16, 10, 5), OFF)]
    for k in range(8):
        a = k * math.pi / 4
        shapes.append((segment(16 + 9 * math.cos(a), 16 + 9 * math.sin(a), 16 + 14 * math.cos(a),
                               16 + 14 * math.sin(a), 5), OFF))
    return render(32, 32, shapes)


def refresh():
    arc = lambda x, y: ring(16, 16, 11, 4)(x, y) and not (x > 16 and y < 16)
    return render(32, 32, [(arc, ON), (triangle(16, 1, 16, 13, 25, 7), ON)])


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(out, "battery"), exist_ok=True)
    os.makedirs(os.path.join(out, "deviceList", "progress"), exist_ok=True)
    for level in range(1, 6):
        png(os.path.join(out, "battery", "32_%d_BatteryIcon.png" % level), battery(level))
    icons = {
        "selected": [(disc(32, 32, 26), ON), (segment(20, 33, 29, 42, 7), (255, 255, 255)),
                     (segment(29, 42, 45, 23, 7), (255, 255, 255))],
        "deselected": [(ring(32, 32, 26, 4), OFF)],
        "more": [(segment(24, 14, 42, 32, 8), OFF), (segment(42, 32, 24, 50, 8), OFF)],
        "camera_usb": camera(ON) + usb_mark(ON),
        "camera_usb_off": camera(OFF) + usb_mark(OFF),
        "camera_wifi": camera(ON) + wifi_mark(ON),
        "camera_wifi_off": camera(OFF) + wifi_mark(OFF),
        "stepper": stepper(ON),
        "stepper_off": stepper(OFF),
        "server": server(ON),
        "server_off": server(OFF),
    }
    for name, shapes in icons.items():
        png(os.path.join(out, "deviceList", name + ".png"), render(64, 64, shapes))
    for n in range(1, 13):
        png(os.path.join(out, "deviceList", "progress", "progress%d.png" % n), progress(n))
    os.makedirs(os.path.join(out, "tools"), exist_ok=True)
    os.makedirs(os.path.join(out, "dofcalculator"), exist_ok=True)
    for count, size in ((1, "small"), (2, "medium"), (3, "big"), (4, "huge")):
        png(os.path.join(out, "tools", size + "steptocamera.png"), chevrons(count, True))
        png(os.path.join(out, "tools", size + "steptoinfty.png"), chevrons(count, False))
    png(os.path.join(out, "tools", "A.png"), point("A", False))
    png(os.path.join(out, "tools", "A2.png"), point("A", True))
    png(os.path.join(out, "tools", "B.png"), point("B", False))
    png(os.path.join(out, "tools", "B2.png"), point("B", True))
    png(os.path.join(out, "tools", "movetonearest.png"), move_to(True))
    png(os.path.join(out, "tools", "movetofarthest.png"), move_to(False))
    png(os.path.join(out, "tools", "gear.png"), gear())
    png(os.path.join(out, "dofcalculator", "refresh.png"), refresh())


if __name__ == "__main__":
    main()
