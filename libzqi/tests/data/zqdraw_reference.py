#!/usr/bin/python3
"""Reference pictures for the drawing tests, computed with numpy from the formulas of
the soft dot and the smooth ring, drawn in white on a black 16-bit grey image.

  dot W H CX CY DIAMETER ALPHA
  ring W H CX CY RADIUS VSCALE WIDTH ALPHA DASH SHARE QUADRANTS

Prints the W*H samples row by row."""
import math
import sys

import numpy as np

OPAQUE = 0xFF00


def blend(img, x, y, alpha):
    """White blended into a 16-bit grey sample."""
    if alpha <= 0:
        return
    if alpha >= OPAQUE:
        img[y, x] = 65535
        return
    a = alpha * 1024 // 65280
    img[y, x] = (65535 * a + int(img[y, x]) * (1024 - a)) >> 10


def dot(w, h, cx, cy, diameter, alpha):
    img = np.zeros((h, w), dtype=np.int64)
    cx, cy = np.float32(cx), np.float32(cy)
    r = np.float32(np.float32(diameter) * np.float32(0.5) + np.float32(0.001))
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    f = np.float32(1) - ((xs - cx) ** 2 + (ys - cy) ** 2) / (r * r)
    for y in range(h):
        for x in range(w):
            if f[y, x] > 0:
                blend(img, x, y, int(np.trunc(f[y, x] * np.float32(alpha))))
    return img


def ring(w, h, cx, cy, radius, vscale, width, alpha, dash, share, quadrants):
    img = np.zeros((h, w), dtype=np.int64)
    period = 0.0
    if dash > 0:
        a = math.asin(min(dash / radius, 1.0)) * 180.0 / 3.14
        period = 90.0 / max(int(90.0 / a), 1)
    elif dash < 0:
        period = -dash
    p = abs(int(period * 65536))
    on, half = share * p // 100, share * p // 200
    outer = int(width * 0.5 + radius + 1.0)
    j, i = np.mgrid[0:outer, 0:outer].astype(np.float64)
    e = np.trunc(np.trunc((np.sqrt(i * i + (j * vscale) ** 2) - radius) * 65280.0) / width).astype(np.int64)
    ang = (np.arctan2(i.astype(np.float32), j.astype(np.float32)) * np.float32(57.32484)).astype(np.float32)
    for jj in range(outer):
        for ii in range(outer):
            if abs(e[jj, ii]) > 32640:
                continue
            if p and (int(np.trunc(ang[jj, ii] * np.float32(65536))) + half) % p >= on:
                continue
            a = ((OPAQUE - 2 * abs(int(e[jj, ii]))) * alpha) // OPAQUE
            targets = []
            if quadrants & 1 and jj:
                targets.append((cx + ii, cy - jj))
            if quadrants & 2:
                targets.append((cx + ii, cy + jj))
            if quadrants & 4 and ii:
                targets.append((cx - ii, cy + jj))
            if quadrants & 8 and ii and jj:
                targets.append((cx - ii, cy - jj))
            for x, y in targets:
                if 0 <= x < w and 0 <= y < h:
                    blend(img, x, y, a)
    return img


def main():
    kind, args = sys.argv[1], [float(v) for v in sys.argv[2:]]
    if kind == "dot":
        img = dot(int(args[0]), int(args[1]), *args[2:5], int(args[5]))
    else:
        w, h, cx, cy = (int(v) for v in args[0:4])
        img = ring(w, h, cx, cy, args[4], args[5], args[6], int(args[7]), args[8], int(args[9]), int(args[10]))
    print(" ".join(str(int(v)) for v in img.ravel()))


if __name__ == "__main__":
    main()
