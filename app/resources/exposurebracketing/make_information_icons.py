#!/usr/bin/env python3
"""Draws the exposure bracketing panel's information icons as 32 x 32 PNG files: a white
"i" on a blue disc, and the same on a dark red and on a light red disc, between which the
button blinks. The shapes and the PNG writer are those of the panels' icon script.
    make_information_icons.py <output folder>   (normally the folder of this script)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "panels"))
from make_panel_icons import disc, png, rect, render  # noqa: E402

WHITE = (255, 255, 255)
DISCS = {
    "information": (40, 120, 220),
    "information_dark_red": (140, 0, 0),
    "information_light_red": (255, 110, 110),
}


def information(rgb):
    return render(32, 32, [(disc(16, 16, 15), rgb), (disc(16, 9, 2.6), WHITE), (rect(13.8, 13, 18.2, 26), WHITE)])


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, rgb in DISCS.items():
        png(os.path.join(out, name + ".png"), information(rgb))


if __name__ == "__main__":
    main()
