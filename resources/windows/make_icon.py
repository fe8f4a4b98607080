#!/usr/bin/env python3
"""Draws sitebox's icon and writes it as a Windows .ico file.

    python3 resources/windows/make_icon.py resources/windows/sitebox.ico

The picture: a page in a box. A blue rounded square holds a white browser
window with a title bar and three lines of text. Every size is drawn from the
same shapes (4x4 samples per pixel), so small sizes stay crisp enough to read
on a taskbar. Sizes 16 to 64 are stored as 32-bit bitmaps, which every Windows
version reads; 256 as PNG, which Windows Vista and later read. Python's
standard library only; the output is the same on every run.
"""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
SAMPLES = 4


def rounded_rect(x, y, left, top, right, bottom, radius):
    """True when (x, y) lies inside the rounded rectangle."""
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


BLUE_TOP, BLUE_BOTTOM = (0x35, 0x8C, 0xE0), (0x17, 0x4A, 0x8C)
WHITE = (0xFF, 0xFF, 0xFF)
BAR = (0xCF, 0xE3, 0xF8)
INK = (0x2B, 0x6C, 0xB8)
DOT = (0xF0, 0x8A, 0x24)


def colour_at(x, y):
    """The colour (r, g, b) at a point of the unit square, or None (transparent)."""
    if not rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.2):
        return None
    # The window, with a title bar, an accent dot, and three lines of text.
    if rounded_rect(x, y, 0.17, 0.2, 0.83, 0.8, 0.06):
        if y < 0.34:
            if (x - 0.27) ** 2 + (y - 0.27) ** 2 <= 0.035 ** 2:
                return DOT
            return BAR
        for top, right in ((0.44, 0.73), (0.54, 0.66), (0.64, 0.7)):
            if top <= y <= top + 0.055 and 0.27 <= x <= right:
                return INK
        return WHITE
    return mix(BLUE_TOP, BLUE_BOTTOM, y)


def render(size):
    """Rows of (r, g, b, a) from top to bottom, averaged over the samples."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = SAMPLES * SAMPLES
            # Colours are averaged over the covered samples only, so edges
            # fade through transparency rather than towards black.
            row.append((r // a, g // a, b // a, a * 255 // n) if a else (0, 0, 0, 0))
        rows.append(row)
    return rows


def bitmap(rows):
    """A 32-bit BMP image as an .ico stores it: header, bottom-up BGRA, AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon(sizes):
    images = [png(render(s)) if s >= 256 else bitmap(render(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(icon(SIZES))


if __name__ == "__main__":
    main()
