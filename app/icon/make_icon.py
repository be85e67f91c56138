#!/usr/bin/env python3
"""Renders mainicon.svg and packs mainicon.ico.

Developer tool, not run by the build: re-run it after editing the SVG and commit
both files. Needs Python 3 (standard library only) and rsvg-convert from the
Debian package librsvg2-bin (apt-get install librsvg2-bin).

The ICO holds six 32-bpp images with alpha: 256 px stored as PNG (what Windows
Vista and later expect for that size), the smaller ones as classic DIBs so that
every ICO reader, old or new, can use them.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

SIZES = (256, 128, 64, 48, 32, 16)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
HERE = os.path.dirname(os.path.abspath(__file__))


def render(svg, size, out_path):
    subprocess.run(
        ["rsvg-convert", "--width", str(size), "--height", str(size),
         "--format", "png", "--output", out_path, svg],
        check=True)
    with open(out_path, "rb") as f:
        return f.read()


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_rgba(png):
    """Returns (width, height, rows of RGBA bytes, top row first)."""
    if not png.startswith(PNG_SIGNATURE):
        sys.exit("rsvg-convert did not produce a PNG")
    pos, idat, header = len(PNG_SIGNATURE), b"", None
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    # rsvg-convert always writes 8-bit RGBA, non-interlaced; anything else means a new rasteriser.
    if (depth, colour, interlace) != (8, 6, 0):
        sys.exit(f"unexpected PNG layout depth={depth} colour={colour} interlace={interlace}")
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, prev, off = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[off], bytearray(raw[off + 1:off + 1 + stride])
        off += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                line[x] = (line[x] + paeth(a, b, c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def dib(width, height, rows):
    """BITMAPINFOHEADER + bottom-up BGRA pixels + 1-bpp AND mask (set = transparent)."""
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels, mask = bytearray(), bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def pack_ico(images):
    """images: list of (size, data). Returns the ICO file bytes."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size == 256 else size  # a byte cannot hold 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    svg = os.path.join(HERE, "mainicon.svg")
    images = []
    with tempfile.TemporaryDirectory() as tmp:
        for size in SIZES:
            png = render(svg, size, os.path.join(tmp, f"{size}.png"))
            if size == 256:
                images.append((size, png))
                continue
            width, height, rows = decode_rgba(png)
            if (width, height) != (size, size):
                sys.exit(f"rsvg-convert rendered {width}x{height} for {size}")
            images.append((size, dib(width, height, rows)))
    with open(os.path.join(HERE, "mainicon.ico"), "wb") as f:
        f.write(pack_ico(images))


if __name__ == "__main__":
    main()
