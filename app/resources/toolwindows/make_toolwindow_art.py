#!/usr/bin/env python3
"""Draws the histogram panel's two toggles (colour or grey curves as 16 x 16 BMP pictures,
the overexposure warning grey and red as 16 x 16 PNGs) and writes the frame-rate check's
beep: a 1 kHz tone of 150 ms, 16-bit mono at 44.1 kHz, with 5 ms ramps at both ends.

Everything is computed here; nothing comes from elsewhere. The files are kept in the tree
beside this script; run it again after a change:
    make_toolwindow_art.py <output folder>   (normally the folder of this script)
"""
import math
import os
import struct
import sys
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "panels"))
from make_panel_icons import png, rect, render, segment, triangle  # noqa: E402

# The panel's background behind a histogram, so that the BMP pictures need no alpha.
BACK = (243, 243, 243)


def bmp(path, pixels):
    """Writes rows of (r, g, b, a) tuples over BACK as a 24-bit BMP (rows bottom-up)."""
    h = len(pixels)
    w = len(pixels[0])
    stride = (w * 3 + 3) & ~3
    body = b""
    for row in reversed(pixels):
        line = b""
        for r, g, b, a in row:
            mix = [int(round(c * a / 255 + k * (255 - a) / 255)) for c, k in zip((r, g, b), BACK)]
            line += bytes((mix[2], mix[1], mix[0]))
        body += line + b"\x00" * (stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(header + info + body)


def curves(colours):
    """Three bar groups with a curve in each colour over a baseline."""
    shapes = [(rect(1, 14, 15, 15), (90, 90, 90))]
    for k, rgb in enumerate(colours):
        peak = 4 + 3 * k
        shapes.append((lambda x, y, p=peak, k=k: 1 <= x < 15 and y < 14
                       and y >= 14 - 9 * math.exp(-((x - p - 1) ** 2) / 6.0), rgb))
    return render(16, 16, shapes)


def warning(rgb):
    return render(16, 16, [(triangle(8, 1, 15, 15, 1, 15), rgb), (segment(8, 6, 8, 10, 2), (255, 255, 255)),
                           (rect(7, 12, 9, 14), (255, 255, 255))])


def beep(path, hz=1000.0, ms=150, rate=44100, ramp_ms=5):
    count = rate * ms // 1000
    ramp = rate * ramp_ms // 1000
    frames = bytearray()
    for i in range(count):
        gain = min(1.0, i / ramp, (count - 1 - i) / ramp)
        frames += struct.pack("<h", int(round(0.6 * 32767 * gain * math.sin(2 * math.pi * hz * i / rate))))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    bmp(os.path.join(out, "pic_histo_1.bmp"), curves([(220, 40, 30), (40, 170, 60), (40, 90, 220)]))
    bmp(os.path.join(out, "pic_histo_2.bmp"), curves([(60, 60, 60), (110, 110, 110), (160, 160, 160)]))
    png(os.path.join(out, "warning.png"), warning((150, 150, 150)))
    png(os.path.join(out, "warning_red.png"), warning((220, 30, 30)))
    beep(os.path.join(out, "beep.wav"))


if __name__ == "__main__":
    main()
