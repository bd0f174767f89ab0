#!/usr/bin/env python3
"""Draws Brantisel's icon and writes it as a bitmap-array file.

The icon is a clipboard: a brown board with a silver clip, a sheet of paper
on it, and on the paper a blue "U" (for Unicode) above a few lines of text.
Each of the four sizes is drawn on its own pixel grid, with line widths and
proportions chosen per size, so that the small images stay legible instead
of being a blurred copy of the large one.

The file is a chain of bitmap-array headers, one per image, each followed by
two icon headers: the 1-bit mask (XOR rows, then AND rows, so twice the
image's height) with a two-colour palette, and the 4-bit colour image with a
sixteen-colour palette.  All numbers are little-endian; bits are stored
bottom row first, each row padded to a multiple of four bytes.  The headers
of all images come first and the bits follow them.

Usage: make_icon.py [OUTPUT]   (default: brantisel.ico next to this script)
"""

import os
import struct
import sys

# The sixteen colours, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00),  # 0  black
    (0x5a, 0x36, 0x14),  # 1  board outline
    (0xa4, 0x6a, 0x2c),  # 2  board
    (0xd2, 0x9c, 0x58),  # 3  board highlight
    (0x3c, 0x3c, 0x46),  # 4  clip outline
    (0x9c, 0x9e, 0xaa),  # 5  clip
    (0xe2, 0xe4, 0xec),  # 6  clip highlight
    (0xff, 0xff, 0xff),  # 7  paper
    (0xc8, 0xc8, 0xc0),  # 8  paper shadow
    (0x6e, 0x70, 0x7a),  # 9  text lines
    (0x0c, 0x2a, 0x8c),  # 10 letter outline
    (0x22, 0x62, 0xd6),  # 11 letter
    (0x80, 0xb0, 0xf4),  # 12 letter highlight
    (0x80, 0x80, 0x80),  # 13 grey (unused)
    (0xc0, 0xc0, 0xc0),  # 14 light grey (unused)
    (0x00, 0x00, 0x80),  # 15 navy (unused)
]

TRANSPARENT = None

# Geometry per size, in pixels on a grid whose origin is the top-left corner.
# board: left, top, right, bottom (inclusive); clip: left, top, right, bottom;
# paper: left, top, right, bottom; letter: left, top, width, height, stroke;
# lines: list of (left, right, row) text lines under the letter.
GEOMETRY = {
    32: dict(board=(4, 3, 27, 31), clip=(11, 0, 20, 6), paper=(7, 7, 24, 28),
             letter=(10, 9, 12, 12, 3), lines=[(9, 22, 23), (9, 19, 26)]),
    16: dict(board=(2, 1, 13, 15), clip=(5, 0, 10, 3), paper=(4, 4, 11, 14),
             letter=(5, 5, 6, 7, 2), lines=[]),
    40: dict(board=(5, 4, 34, 39), clip=(14, 0, 25, 8), paper=(9, 9, 30, 35),
             letter=(13, 11, 14, 14, 4), lines=[(11, 28, 28), (11, 28, 31), (11, 23, 33)]),
    20: dict(board=(2, 2, 17, 19), clip=(6, 0, 13, 4), paper=(5, 5, 14, 17),
             letter=(6, 6, 8, 8, 2), lines=[(6, 13, 16)]),
}


def draw(size):
    """Returns the image as rows of palette indices (None: transparent), top row first."""
    g = GEOMETRY[size]
    px = [[TRANSPARENT] * size for _ in range(size)]

    def rect(l, t, r, b, colour):
        for y in range(max(t, 0), min(b, size - 1) + 1):
            for x in range(max(l, 0), min(r, size - 1) + 1):
                px[y][x] = colour

    def frame(l, t, r, b, fill, outline, highlight=None, rounded=False):
        rect(l, t, r, b, outline)
        rect(l + 1, t + 1, r - 1, b - 1, fill)
        if highlight is not None:
            rect(l + 1, t + 1, r - 1, t + 1, highlight)
            rect(l + 1, t + 1, l + 1, b - 1, highlight)
        if rounded:
            for x, y in ((l, t), (r, t), (l, b), (r, b)):
                px[y][x] = TRANSPARENT

    # The board, with rounded corners and a lit upper-left edge.
    bl, bt, br, bb = g["board"]
    frame(bl, bt, br, bb, 2, 1, 3, rounded=True)

    # The paper, with a shadow along its right and bottom edges.
    pl, pt, pr, pb = g["paper"]
    rect(pl + 1, pt + 1, pr + 1, pb + 1, 8)
    rect(pl, pt, pr, pb, 7)

    # The clip across the board's top edge, with a hole for the board.
    cl, ct, cr, cb = g["clip"]
    frame(cl, ct, cr, cb, 5, 4, 6, rounded=size >= 20)
    hole_w = max(2, (cr - cl) // 3)
    hl = (cl + cr + 1) // 2 - hole_w // 2
    rect(hl, ct + 1, hl + hole_w - 1, ct + max(1, (cb - ct) // 3), 4)

    # The letter "U": two stems joined by a rounded bottom bow.
    ll, lt, lw, lh, s = g["letter"]
    lr, lb = ll + lw - 1, lt + lh - 1
    for y in range(lt, lb + 1):
        for x in range(ll, lr + 1):
            inside_outer = True
            inside_inner = lt <= y and ll + s <= x <= lr - s and y <= lb - s
            # Round the outer bottom corners.
            bow = s
            if y > lb - bow:
                dy = y - (lb - bow)
                if x < ll + bow and (ll + bow - x) + dy > bow + (0 if size == 20 else 1):
                    inside_outer = False
                if x > lr - bow and (x - (lr - bow)) + dy > bow + (0 if size == 20 else 1):
                    inside_outer = False
            if inside_outer and not inside_inner:
                px[y][x] = 11
    # Outline the letter where it meets the paper, and light its left stem.
    letter = {(x, y) for y in range(size) for x in range(size) if px[y][x] == 11}
    for (x, y) in letter:
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            nx, ny = x + dx, y + dy
            if (nx, ny) not in letter and px[ny][nx] in (7, 8) and size >= 20:
                px[ny][nx] = 10
    if size >= 32:
        for y in range(lt, lb - s):
            px[y][ll + 1] = 12
            px[y][lr - s + 2] = 12

    # Lines of text under the letter.
    for (l, r, y) in g["lines"]:
        rect(l, y, r, y, 9)
    return px


def row_bytes(bits_per_pel, width):
    return ((width * bits_per_pel + 31) // 32) * 4


def pack_rows(rows, bits_per_pel):
    """Packs rows (top first) bottom-up, each padded to four bytes."""
    out = bytearray()
    for row in reversed(rows):
        n = row_bytes(bits_per_pel, len(row))
        line = bytearray(n)
        for x, v in enumerate(row):
            if bits_per_pel == 1:
                if v:
                    line[x // 8] |= 0x80 >> (x % 8)
            else:
                shift = 4 if x % 2 == 0 else 0
                line[x // 2] |= (v & 0x0F) << shift
        out += line
    return bytes(out)


def encode(px):
    """Returns (mask bits, colour bits) of one drawn image."""
    size = len(px)
    and_rows = [[1 if v is TRANSPARENT else 0 for v in row] for row in px]
    xor_rows = [[0] * size for _ in px]
    colour_rows = [[0 if v is TRANSPARENT else v for v in row] for row in px]
    # Stored bottom-up, the first cy rows are the XOR mask and the next cy the
    # AND mask; in top-first order that is the AND mask above the XOR mask.
    mask = pack_rows(and_rows + xor_rows, 1)
    colour = pack_rows(colour_rows, 4)
    return mask, colour


IMAGES = [  # size, hotspot, display width and height
    (32, (16, 16), (0, 0)),
    (16, (8, 8), (0, 0)),
    (40, (20, 20), (1024, 768)),
    (20, (10, 10), (1024, 768)),
]

HEADER_BYTES = 14 + 26 + 2 * 3 + 26 + 16 * 3


def icon_header(hotspot, off_bits, cx, cy, bit_count):
    return b"CI" + struct.pack("<IhhIIHHHH", 26, hotspot[0], hotspot[1], off_bits,
                               12, cx, cy, 1, bit_count)


def build():
    encoded = [encode(draw(size)) for size, _, _ in IMAGES]
    headers = bytearray()
    bits = bytearray()
    bits_start = HEADER_BYTES * len(IMAGES)
    for i, ((size, hotspot, display), (mask, colour)) in enumerate(zip(IMAGES, encoded)):
        off_next = HEADER_BYTES * (i + 1) if i + 1 < len(IMAGES) else 0
        headers += b"BA" + struct.pack("<IIHH", 40, off_next, display[0], display[1])
        off_mask = bits_start + len(bits)
        bits += mask
        off_colour = bits_start + len(bits)
        bits += colour
        headers += icon_header(hotspot, off_mask, size, 2 * size, 1)
        headers += bytes([0, 0, 0, 0xFF, 0xFF, 0xFF])
        headers += icon_header(hotspot, off_colour, size, size, 4)
        for r, g, b in PALETTE:
            headers += bytes([b, g, r])
    assert len(headers) == bits_start
    return bytes(headers + bits)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "brantisel.ico")
    with open(output, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
