#!/usr/bin/env python3
"""Draws the updater's icon (a blue disc with a white downward arrow over a
bar) and writes it as a Windows icon with 16, 24, 32 and 48 px images, each a
32-bit BMP with its AND mask. Usage: make_icon.py OUTPUT.ico"""
import struct
import sys

SIZES = (16, 24, 32, 48)


def pixel(x, y, n):
    """RGBA of the pixel centre (x, y) in an n x n image, top row y = 0."""
    cx = cy = n / 2.0
    px, py = x + 0.5, y + 0.5
    r = n / 2.0 - 0.5
    d = ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5
    if d > r:
        return (0, 0, 0, 0)
    # Soft one-pixel rim.
    alpha = 255 if d <= r - 1 else max(1, int(255 * (r - d)))
    # Vertical gradient from light to deep blue.
    t = py / n
    base = (int(40 + 30 * (1 - t)), int(120 + 60 * (1 - t)), int(200 + 40 * (1 - t)))
    u, v = px / n, py / n
    shaft = abs(u - 0.5) < 0.09 and 0.18 < v < 0.55
    head = 0.5 <= v < 0.72 and abs(u - 0.5) < (0.72 - v) * 1.15
    bar = abs(u - 0.5) < 0.26 and 0.76 < v < 0.84
    if shaft or head or bar:
        return (255, 255, 255, alpha)
    return base + (alpha,)


def image(n):
    rows = []
    mask_rows = []
    mask_stride = ((n + 31) // 32) * 4
    for y in reversed(range(n)):  # BMP rows go bottom-up
        row = bytearray()
        mask = bytearray(mask_stride)
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            row += bytes((b, g, r, a))
            if a == 0:
                mask[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 32, 0,
                         n * n * 4 + mask_stride * n, 0, 0, 0, 0)
    return header + b''.join(rows) + b''.join(mask_rows)


def main():
    images = [image(n) for n in SIZES]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
