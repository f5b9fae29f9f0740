#!/usr/bin/env python3
"""Draws the tray image: a 1254 x 1254 8-bit RGB PNG without alpha, not interlaced.

A dark rounded tile with a teal download arrow over a tray bar. Written with the standard
library only, so the asset can be remade anywhere: python3 make_tray_icon.py vadm-tray.png
"""
import struct
import sys
import zlib

SIZE = 1254
BACKGROUND = (8, 12, 18)
TILE = (22, 32, 46)
ACCENT = (0, 212, 160)
ACCENT_DARK = (0, 150, 114)


def inside_rounded(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def pixel(x, y):
    margin, radius = 90, 220
    if not inside_rounded(x, y, margin, margin, SIZE - margin, SIZE - margin, radius):
        return BACKGROUND
    mid = SIZE // 2
    # Arrow shaft.
    if abs(x - mid) <= 90 and 250 <= y <= 700:
        return ACCENT
    # Arrow head: a triangle pointing down.
    head_top, head_bottom = 620, 900
    if head_top <= y <= head_bottom:
        half = (head_bottom - y) * 300 // (head_bottom - head_top)
        if abs(x - mid) <= half:
            return ACCENT
    # Tray bar under the arrow.
    if inside_rounded(x, y, 300, 960, SIZE - 300, 1040, 40):
        return ACCENT_DARK
    shade = 10 * y // SIZE
    return tuple(min(255, c + shade) for c in TILE)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # filter: none
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)  # 8-bit RGB, no interlace
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "vadm-tray.png")
