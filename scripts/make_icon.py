#!/usr/bin/env python3
"""Draws the program icon, renderer/icon.png: 256 x 256 RGBA, the favicon's motif (a lime
rounded square with a white photo card, a dark green mountain and a mid-green sun) with a second
card turned behind the first. Plain Python with zlib; 4 x 4 samples per pixel.

Usage: python3 scripts/make_icon.py [output]   (default: renderer/icon.png)
"""
import math
import os
import struct
import sys
import zlib

SIZE = 256
SUB = 4


def rounded_rect(x, y, w, h, r):
    def inside(px, py):
        qx = abs(px - (x + w / 2)) - (w / 2 - r)
        qy = abs(py - (y + h / 2)) - (h / 2 - r)
        if qx <= 0 or qy <= 0:
            return qx <= r and qy <= r
        return qx * qx + qy * qy <= r * r
    return inside


def turned(shape, cx, cy, degrees):
    a = math.radians(-degrees)
    c, s = math.cos(a), math.sin(a)

    def inside(px, py):
        dx, dy = px - cx, py - cy
        return shape(cx + dx * c - dy * s, cy + dx * s + dy * c)
    return inside


def circle(cx, cy, r):
    return lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def polygon(points):
    def inside(px, py):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def hexcolour(text, alpha=255):
    return (int(text[1:3], 16), int(text[3:5], 16), int(text[5:7], 16), alpha)


def lerp(a, b, f):
    return tuple(a[i] + (b[i] - a[i]) * f for i in range(4))


DARK = hexcolour("#4d7c0f")
LIME = hexcolour("#84cc16")
MID = hexcolour("#65a30d")
background = rounded_rect(0, 0, 256, 256, 58)
card_back = turned(rounded_rect(62, 54, 148, 118, 18), 136, 113, 9)
card = rounded_rect(46, 76, 156, 124, 20)
sun = circle(154, 114, 15)
mountain = polygon([(60, 184), (104, 134), (130, 160), (150, 142), (190, 184)])


def sample(px, py):
    """Straight-alpha colour at one sample point, shapes painted back to front."""
    if not background(px, py):
        return (0, 0, 0, 0)
    # The gradient runs from the bottom left (dark) to the top right (lime).
    f = min(1.0, max(0.0, ((px / SIZE) + (1 - py / SIZE)) / 2))
    colour = lerp(DARK, LIME, f)
    if card_back(px, py):
        colour = lerp(colour, (255, 255, 255, 255), 0.55)
    if card(px, py):
        colour = (255, 255, 255, 255)
        if sun(px, py):
            colour = MID
        if mountain(px, py):
            colour = DARK
    return colour


def render():
    rows = bytearray()
    step = 1.0 / SUB
    for y in range(SIZE):
        rows.append(0)  # filter type: none
        for x in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    c = sample(x + (sx + 0.5) * step, y + (sy + 0.5) * step)
                    a = c[3] / 255.0
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            rows.extend((rgb[0], rgb[1], rgb[2], round(alpha * 255)))
    return bytes(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "renderer", "icon.png")
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(render(), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
