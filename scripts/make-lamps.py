#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Draws the four 23 x 23, 24-bit lamp bitmaps in pic/."""
import os
import struct
import sys

SIZE = 23
FIELD = (224, 224, 224)
LAMPS = {
    "lamp_blue_on.bmp": (40, 90, 255),
    "lamp_blue_off.bmp": (0, 0, 128),
    "lamp_red_on.bmp": (255, 40, 40),
    "lamp_red_off.bmp": (128, 0, 0),
}


def pixel(x, y, disc):
    # A disc of radius 9.5 around the centre, softened at its rim.
    dx, dy = x - 11, y - 11
    d = (dx * dx + dy * dy) ** 0.5
    t = min(max(d - 9.0, 0.0), 1.0)
    return tuple(round(c * (1 - t) + f * t) for c, f in zip(disc, FIELD))


def bmp(disc):
    row_size = (SIZE * 3 + 3) & ~3
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(SIZE):
            r, g, b = pixel(x, y, disc)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(data), 3780, 3780, 0, 0)
    return header + info + data


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "pic")
    os.makedirs(folder, exist_ok=True)
    for name, disc in LAMPS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bmp(disc))


if __name__ == "__main__":
    main()
