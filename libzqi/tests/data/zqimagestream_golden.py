#!/usr/bin/env python3
"""Writes the image stream cases of the stream tests with Python's struct, independently of
the library: one line per case, its name and the stream's bytes in hex."""
import struct


def header(version, width, height, row_size, channel_code, data_format, compression, record_size=36):
    record = struct.pack('<9i', record_size, 0, width, height, row_size, 0, channel_code, 0, 0)
    record += b'\0' * (record_size - 36)
    return struct.pack('<i', version) + record + struct.pack('<ii', data_format, compression)


def rgb16_rows(width, height, row_size):
    out = b''
    for y in range(height):
        row = b''.join(struct.pack('<H', 1000 * y + 10 * x + c + 1) for x in range(width) for c in range(3))
        out += row + b'\0' * (row_size - len(row))
    return out


cases = {
    # A 3 x 2 RGB16 image with the default rows: 18 bytes of pixels padded to 64.
    'rgb16_3x2': header(200, 3, 2, 64, 2, 0x23, 0) + rgb16_rows(3, 2, 64),
    # An empty image: version, record, format and compression only.
    'empty': header(200, 0, 0, 0, 0, 0, 0),
    # Compression 2: the header, no rows.
    'rgb8_2x2_compression2': header(200, 2, 2, 64, 2, 0x13, 2),
    # Version 100 numbers RGB16 as 4; its rows here are exactly as long as the pixels.
    'v100_rgb16_2x3': header(100, 2, 3, 12, 2, 4, 0) + rgb16_rows(2, 3, 12),
    # A record that also holds the 16 bytes of the in-memory data pointer and reserved field.
    'record52_rgb16_2x3': header(200, 2, 3, 12, 2, 0x23, 0, record_size=52) + rgb16_rows(2, 3, 12),
    # A bottom-up 3 x 2 grey buffer with 4-byte rows is written top row first.
    'gray8_bottom_up': header(200, 3, 2, 4, 1, 0x11, 0) + bytes([1, 2, 3, 0, 4, 5, 6, 0]),
}

for name, data in cases.items():
    print(name, data.hex())
