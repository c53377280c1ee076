#!/usr/bin/env python3
"""Draws the application's images (resources/images/*.png: the template editor's, the mark, the
note's corner and the spectrum view's fill) with nothing but the standard library, so they can be
remade and reviewed as code."""
import math
import os
import struct
import sys
import zlib


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(max(0, min(255, int(round(c)))) for c in pixel(x, y)))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def background(x, y, w=96, h=64):
    # The application's deep blue to teal, corner to corner.
    t = (x / (w - 1) + y / (h - 1)) / 2
    return mix((20, 38, 74, 255), (18, 96, 120, 255), t)


def vl_mark(x, y, size=32):
    # A cyan disc with a white "V" cut through it.
    cx = cy = (size - 1) / 2
    r = math.hypot(x - cx, y - cy)
    inside = max(0.0, min(1.0, size / 2 - r))
    if inside == 0:
        return (0, 0, 0, 0)
    u, v = (x - cx) / (size / 2), (y - cy) / (size / 2)
    stroke = abs(abs(u) - (0.55 - 0.5 * (v + 0.55))) < 0.16 and -0.55 < v < 0.6
    colour = (255, 255, 255) if stroke else (25, 203, 255)
    return colour + (255 * inside,)


def panels(count):
    w, h = 560, 300
    def pixel(x, y):
        # Translucent rounded plates behind the editor's groups of fields.
        gap = 12
        plate_w = (w - gap * (count - 1)) / count
        i = int(x // (plate_w + gap))
        left = i * (plate_w + gap)
        lx, ly = x - left, y
        if lx > plate_w:
            return (0, 0, 0, 0)
        radius = 10
        dx = max(radius - lx, 0, lx - (plate_w - radius))
        dy = max(radius - ly, 0, ly - (h - 1 - radius))
        edge = radius - math.hypot(dx, dy) if dx and dy else 1
        alpha = max(0.0, min(1.0, edge)) * (0.10 + 0.04 * (ly < 34))
        return (255, 255, 255, 255 * alpha)
    return w, h, pixel


def note_corner(x, y, size=72):
    # A quiet waveform motif for the note's top-right corner: light blue quarter rings around
    # the corner, fading as they reach into the note, over clear.
    cx, cy = size - 0.5, -0.5
    r = math.hypot(x - cx, y - cy)
    reach = r / size
    if reach >= 1:
        return (0, 0, 0, 0)
    ring = 0.5 + 0.5 * math.cos(2 * math.pi * r / 9)
    alpha = 0.22 * ring * (1 - reach) ** 1.5
    return (111, 189, 224, 255 * alpha)


def audio_fill(x, y, h=64):
    # The spectrum view's fill: deep blue at the outer edges, light cyan at the centre line.
    t = 1 - abs(y - (h - 1) / 2) / ((h - 1) / 2)
    return mix((28, 74, 150, 255), (140, 214, 240, 255), t)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    png(os.path.join(folder, "velmora background.png"), 96, 64, background)
    png(os.path.join(folder, "vl.png"), 32, 32, vl_mark)
    png(os.path.join(folder, "NoteBackground.png"), 72, 72, note_corner)
    png(os.path.join(folder, "audio.png"), 4, 64, audio_fill)
    for n, count in ((1, 2), (2, 3)):
        w, h, pixel = panels(count)
        png(os.path.join(folder, "template panels %d.png" % n), w, h, pixel)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "images"))
