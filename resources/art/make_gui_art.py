#!/usr/bin/env python3
"""Draws the GUI's own texture art as 32-bit TGA files and lists them, in database order,
in a manifest ("name file" per line; a name may hold spaces, a file name not) for the
texture database builder.

Every picture is computed here from simple shapes (discs, rings, rounded frames, arrows,
a check mark); nothing comes from elsewhere. Usage: make_gui_art.py <output folder>
"""
import math
import os
import struct
import sys

WHITE = (255, 255, 255)


def coverage(inside, x, y, samples=4):
    """The share of the pixel (x, y) for which inside(px, py) holds, by supersampling."""
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def shape(size, inside, rgb=WHITE, alpha=255):
    """A square picture of one colour whose alpha is the shape's coverage."""
    w, h = size
    return [[(rgb[0], rgb[1], rgb[2], int(round(alpha * coverage(inside, x, y)))) for x in range(w)]
            for y in range(h)]


def solid(size, rgba):
    w, h = size
    return [[rgba for _ in range(w)] for _ in range(h)]


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def frame_border(side, r, width):
    outer = rounded_rect(0, 0, side, side, r)
    inner = rounded_rect(width, width, side - width, side - width, max(r - width, 0))
    return lambda x, y: outer(x, y) and not inner(x, y)


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def thick_line(points, width):
    def distance(px, py, a, b):
        ax, ay = a
        bx, by = b
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - (ax + t * dx), py - (ay + t * dy))
    return lambda x, y: any(distance(x, y, points[i], points[i + 1]) <= width / 2 for i in range(len(points) - 1))


def either(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def spinner(side):
    """Twelve spokes whose alpha fades around the circle."""
    c = side / 2
    pixels = solid((side, side), (255, 255, 255, 0))
    for k in range(12):
        angle = 2 * math.pi * k / 12
        a = (c + math.cos(angle) * side * 0.22, c + math.sin(angle) * side * 0.22)
        b = (c + math.cos(angle) * side * 0.44, c + math.sin(angle) * side * 0.44)
        spoke = thick_line([a, b], side / 12)
        alpha = 60 + 195 * k // 11
        for y in range(side):
            for x in range(side):
                cover = coverage(spoke, x, y)
                if cover:
                    r, g, bl, old = pixels[y][x]
                    pixels[y][x] = (255, 255, 255, max(old, int(round(alpha * cover))))
    return pixels


def spinner_frames(side, frames, spokes=12, turns=3):
    """The round progress indicator's frames: a fixed ring of spokes with a bright head
    that goes round `turns` times over the frames and fades behind, so the last frame leads
    into the first."""
    c = side / 2
    inner, outer, half_width = side * 0.22, side * 0.44, side / 24
    step = 2 * math.pi / spokes

    def nearest_spoke(x, y):
        """The spoke a point lies on, or None."""
        dx, dy = x - c, y - c
        index = round(math.atan2(dy, dx) / step) % spokes
        angle = index * step
        along = dx * math.cos(angle) + dy * math.sin(angle)
        across = -dx * math.sin(angle) + dy * math.cos(angle)
        # A capsule: the segment from inner to outer, widened by half_width with round ends.
        t = min(max(along, inner), outer)
        return index if math.hypot(along - t, across) <= half_width else None

    # Which spoke covers each pixel and how much of it: the same in every frame.
    cover = []
    samples = 4
    for y in range(side):
        row = []
        for x in range(side):
            hits = {}
            for sy in range(samples):
                for sx in range(samples):
                    index = nearest_spoke(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples)
                    if index is not None:
                        hits[index] = hits.get(index, 0) + 1
            if hits:
                index = max(hits, key=hits.get)
                row.append((index, hits[index] / (samples * samples)))
            else:
                row.append(None)
        cover.append(row)

    result = []
    for frame in range(frames):
        head = 2 * math.pi * turns * frame / frames
        alphas = []
        for index in range(spokes):
            lag = (head - index * step) % (2 * math.pi)
            alphas.append(60 + 195 * (1 - lag / (2 * math.pi)))
        result.append([[(255, 255, 255, 0) if cell is None else
                        (255, 255, 255, int(round(alphas[cell[0]] * cell[1]))) for cell in row] for row in cover])
    return result


def arrow(side, pointing_left):
    s = side
    head = [(0.30 * s, 0.5 * s), (0.62 * s, 0.18 * s), (0.62 * s, 0.82 * s)]
    if not pointing_left:
        head = [(s - x, y) for x, y in head]
    return shape((s, s), polygon(head))


def folder(side):
    s = side
    body = rounded_rect(0.08 * s, 0.28 * s, 0.92 * s, 0.84 * s, 0.05 * s)
    tab = rounded_rect(0.08 * s, 0.18 * s, 0.42 * s, 0.34 * s, 0.04 * s)
    return shape((s, s), either(body, tab), (240, 196, 90))


def home(side):
    s = side
    roof = polygon([(0.5 * s, 0.14 * s), (0.88 * s, 0.5 * s), (0.12 * s, 0.5 * s)])
    house = rounded_rect(0.22 * s, 0.46 * s, 0.78 * s, 0.86 * s, 0.02 * s)
    door = rounded_rect(0.43 * s, 0.62 * s, 0.57 * s, 0.86 * s, 0.01 * s)
    return shape((s, s), lambda x, y: (roof(x, y) or house(x, y)) and not door(x, y))


def up(side):
    s = side
    head = polygon([(0.5 * s, 0.16 * s), (0.82 * s, 0.5 * s), (0.18 * s, 0.5 * s)])
    stem = rounded_rect(0.42 * s, 0.44 * s, 0.58 * s, 0.84 * s, 0.02 * s)
    return shape((s, s), either(head, stem))


def settings(side):
    s, c = side, side / 2
    def gear(x, y):
        dx, dy = x - c, y - c
        r = math.hypot(dx, dy)
        teeth = 0.40 * s if math.cos(8 * math.atan2(dy, dx)) > 0.2 else 0.33 * s
        return 0.14 * s <= r <= teeth
    return shape((s, s), gear)


def videorec(side):
    s = side
    return shape((s, s), either(ring(s / 2, s / 2, 0.46 * s, 0.06 * s), disc(s / 2, s / 2, 0.30 * s)),
                 (220, 40, 40))


def check(side):
    s = side
    return shape((s, s), thick_line([(0.18 * s, 0.52 * s), (0.42 * s, 0.76 * s), (0.84 * s, 0.26 * s)], 0.14 * s))


def write_tga(path, pixels, run_length):
    """A 32-bit TGA, top row first, raw or run-length encoded."""
    h = len(pixels)
    w = len(pixels[0])
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 10 if run_length else 2, 0, 0, 0, 0, 0, w, h, 32, 0x28)
    body = bytearray()
    flat = [p for row in pixels for p in row]
    bgra = [bytes((b, g, r, a)) for r, g, b, a in flat]
    if not run_length:
        body = b''.join(bgra)
    else:
        i = 0
        while i < len(bgra):
            run = 1
            while i + run < len(bgra) and run < 128 and bgra[i + run] == bgra[i]:
                run += 1
            if run > 1:
                body += bytes((0x80 | (run - 1),)) + bgra[i]
                i += run
                continue
            start = i
            while i < len(bgra) and i - start < 128 and (i + 1 >= len(bgra) or bgra[i + 1] != bgra[i]):
                i += 1
            if i == start:
                i += 1
            body += bytes((i - start - 1,)) + b''.join(bgra[start:i])
    with open(path, 'wb') as out:
        out.write(header + bytes(body))


def art():
    """(name, pixels) in the database's order."""
    return [
        ('audiotrigger_slider_handle', shape((64, 64), either(disc(32, 32, 22), ring(32, 32, 30, 3)))),
        ('blank', solid((128, 128), (255, 255, 255, 255))),
        ('circle_fill', shape((32, 32), disc(16, 16, 15))),
        ('circle_transp', shape((32, 32), ring(16, 16, 15, 2))),
        ('circle_transp_16', shape((16, 16), ring(8, 8, 7.5, 1.5))),
        ('folder_128', folder(128)),
        ('frame_nontransparent', shape((64, 64), rounded_rect(0, 0, 64, 64, 12), (48, 48, 52))),
        ('frame-border', shape((64, 64), frame_border(64, 12, 2))),
        ('frame', shape((64, 64), rounded_rect(0, 0, 64, 64, 12), (0, 0, 0), 160)),
        ('popover-background', shape((134, 134), rounded_rect(0, 0, 134, 134, 18), (36, 36, 40), 235)),
        ('settings', settings(64)),
        ('spinner', spinner(32)),
        ('transp16', solid((16, 16), (0, 0, 0, 0))),
        ('arrow_left', arrow(48, True)),
        ('arrow_right', arrow(48, False)),
        ('browser_home', home(48)),
        ('browser_up', up(48)),
        ('back', arrow(128, True)),
        ('videorec', videorec(128)),
        ('check', check(32)),
        ('tapindicator', shape((128, 128), ring(64, 64, 60, 6), WHITE, 200)),
    ] + [
        # The round progress indicator's spinner: "Comp 1" and the frame number, 89 frames.
        ('Comp 1%02d' % frame, pixels) for frame, pixels in enumerate(spinner_frames(32, 89))
    ]


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make_gui_art.py <output folder>')
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    lines = []
    for index, (name, pixels) in enumerate(art()):
        file_name = name.replace(' ', '_') + '.tga'
        # Both encodings the importer reads are used.
        write_tga(os.path.join(folder, file_name), pixels, run_length=index % 2 == 0)
        lines.append(name + ' ' + file_name)
    with open(os.path.join(folder, 'manifest.txt'), 'w') as manifest:
        manifest.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
