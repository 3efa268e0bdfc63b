#!/usr/bin/env python3
"""Draws the lanchat icon, two speech bubbles on a rounded square, 64 x 64 pixels.

Writes lanchat.png and lanchat.ico beside this script; with --check, writes nothing and exits 1
when the committed files do not hold what it draws.
"""

import struct
import sys
import zlib
from pathlib import Path

SIZE = 64
SAMPLES = 4  # sub-pixels per side, for anti-aliased edges

TOP = (38, 120, 200)  # background gradient, top to bottom
BOTTOM = (20, 70, 150)
WHITE = (255, 255, 255)
GREEN = (170, 230, 120)
DOTS = (30, 90, 170)


def in_rounded_square(x, y, lo, hi, radius):
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def in_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def in_left_bubble(x, y, grow=0.0):
    return in_ellipse(x, y, 25, 24, 19 + grow, 14 + grow) or in_triangle(
        x, y, (13 - grow, 30), (24, 35), (8 - grow, 46 + grow)
    )


def in_right_bubble(x, y, grow=0.0):
    return in_ellipse(x, y, 41, 39, 15 + grow, 11 + grow) or in_triangle(
        x, y, (52 + grow, 42), (44, 47), (57 + grow, 56 + grow)
    )


def sample(x, y):
    """The colour at one point, or None outside the icon."""
    if not in_rounded_square(x, y, 1, SIZE - 1, 12):
        return None
    if in_right_bubble(x, y):
        return GREEN
    # A rim of background around the front bubble sets it apart from the one behind.
    if in_left_bubble(x, y) and not in_right_bubble(x, y, grow=2.5):
        if any(in_ellipse(x, y, cx, 24, 2.6, 2.6) for cx in (16, 25, 34)):
            return DOTS
        return WHITE
    t = y / SIZE
    return tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))


def draw():
    """Rows of (r, g, b, a) tuples, top row first, alpha not premultiplied."""
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            total = [0, 0, 0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            total[i] += c[i]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                alpha = round(255 * hits / SAMPLES**2)
                row.append(tuple(round(v / hits) for v in total) + (alpha,))
        rows.append(row)
    return rows


def png_raw(rows):
    """The image data before compression: each row with filter type 0, then RGBA bytes."""
    return b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)


def png(rows):
    def chunk(kind, data):
        return (
            struct.pack(">I", len(data))
            + kind
            + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        )

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(png_raw(rows), 9))
        + chunk(b"IEND", b"")
    )


def png_pixels(data):
    """The raw image data of a PNG that png() wrote, to compare pixels rather than bytes."""
    pos, idat = 8, b""
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        if data[pos + 4 : pos + 8] == b"IDAT":
            idat += data[pos + 8 : pos + 8 + length]
        pos += 12 + length
    return zlib.decompress(idat)


def ico(rows):
    """A Windows icon holding one 32-bit bitmap, the form every Windows version reads."""
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    # The AND mask: one bit per pixel, set where the pixel is transparent; rows are 8 bytes.
    mask = bytearray()
    for row in reversed(rows):
        bits = 0
        for px in row:
            bits = (bits << 1) | (px[3] == 0)
        mask += bits.to_bytes(SIZE // 8, "big")
    bitmap = (
        # BITMAPINFOHEADER: the height counts the colour rows and the mask rows
        struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
        + pixels
        + bytes(mask)
    )
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(bitmap), 6 + 16
    )
    return directory + bitmap


def main():
    here = Path(__file__).resolve().parent
    rows = draw()
    if "--check" in sys.argv[1:]:
        stale = []
        png_file, ico_file = here / "lanchat.png", here / "lanchat.ico"
        if not png_file.exists() or png_pixels(png_file.read_bytes()) != png_raw(rows):
            stale.append(png_file.name)
        if not ico_file.exists() or ico_file.read_bytes() != ico(rows):
            stale.append(ico_file.name)
        if stale:
            print("not what make-icon.py draws: " + ", ".join(stale) + "; run data/make-icon.py")
            return 1
        print("lanchat.png and lanchat.ico are up to date")
        return 0
    (here / "lanchat.png").write_bytes(png(rows))
    (here / "lanchat.ico").write_bytes(ico(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
