#!/usr/bin/env python3
"""Draws the workbench's window icon, zazudiz.png (128 x 128, RGBA).

A rounded tile in the light theme's deep blue with a white feasible region: a convex
polygon cut by an objective line, its optimal corner marked in amber. Standard library
only; every pixel is the mean of 4 x 4 samples, so the edges are smooth.

    python3 draw_icon.py            # writes zazudiz.png beside this script
"""
import math
import os
import struct
import zlib

SIZE = 128
SAMPLES = 4
TILE_TOP = (0x2C, 0x3E, 0x50)     # deep blue
TILE_BOTTOM = (0x1F, 0x6F, 0x8B)  # blue-teal
REGION = (0xFF, 0xFF, 0xFF)
LINE = (0xCF, 0xE0, 0xFF)
OPTIMUM = (0xF3, 0x9C, 0x12)

# The feasible region, counter-clockwise, in pixel units.
POLYGON = [(30, 98), (30, 54), (50, 32), (92, 30), (100, 62), (78, 98)]
OPTIMUM_CENTRE = (92, 30)
OPTIMUM_RADIUS = 10


def inside_rounded_square(x, y, margin=6, radius=26):
    lo, hi = margin, SIZE - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_polygon(x, y):
    inside = False
    for (x1, y1), (x2, y2) in zip(POLYGON, POLYGON[1:] + POLYGON[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def near_objective_line(x, y, width=2.2):
    # The objective's level line through the optimum, drawn across the tile.
    nx, ny = 0.45, -0.89  # the objective's gradient: the optimum is the region's highest corner along it
    distance = (x - OPTIMUM_CENTRE[0]) * nx + (y - OPTIMUM_CENTRE[1]) * ny
    return abs(distance) <= width and 14 <= x <= 114


def colour_at(x, y):
    if not inside_rounded_square(x, y):
        return None
    t = y / SIZE
    tile = tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM))
    if math.hypot(x - OPTIMUM_CENTRE[0], y - OPTIMUM_CENTRE[1]) <= OPTIMUM_RADIUS:
        return OPTIMUM
    if inside_polygon(x, y):
        return REGION
    if near_objective_line(x, y):
        return LINE
    return tile


def pixel(px, py):
    total = [0, 0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            if colour is not None:
                total[0] += colour[0]
                total[1] += colour[1]
                total[2] += colour[2]
                total[3] += 255
    n = SAMPLES * SAMPLES
    alpha = total[3] / n
    if alpha == 0:
        return (0, 0, 0, 0)
    covered = total[3] / 255
    return (round(total[0] / covered), round(total[1] / covered), round(total[2] / covered), round(alpha))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(value for rgba in row for value in rgba) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zazudiz.png")
    with open(target, "wb") as out:
        out.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
