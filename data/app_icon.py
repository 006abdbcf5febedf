#!/usr/bin/env python3
"""Writes the application icon for the desktop: PNGs at the given sizes and an SVG.

The artwork is the page's product icon (ui/scripts/make-icon.mjs: an orange dial with
tick marks and a needle on a navy rounded square), drawn in the same 128-unit geometry
and the same way (4 x 4 samples a pixel), so at 128 pixels it gives the page's PNG.
Pixels that lie wholly inside or outside every shape take one sample.

usage: app_icon.py OUT_DIR NAME SIZE...
writes OUT_DIR/<S>x<S>/apps/NAME.png for each size and OUT_DIR/scalable/apps/NAME.svg"""
import math
import os
import struct
import sys
import zlib

UNITS = 128
SAMPLES = 4
NAVY = (0x12, 0x32, 0x6C)
ORANGE = (0xF4, 0x73, 0x21)
CORNER = 28
CX, CY = 64, 74
ARC_R, ARC_W = 38, 9
ARC_FROM, ARC_TO = -30, 210  # degrees, counter-clockwise from the right, y up
TICK_HALF, NEEDLE_HALF, HUB_R = 2.2, 3.2, 7


def polar(r, deg):
    a = math.radians(deg)
    return (CX + r * math.cos(a), CY - r * math.sin(a))


TICKS = [(polar(47, d), polar(55, d)) for d in range(ARC_FROM, ARC_TO + 1, 40)]
NEEDLE = ((CX, CY), polar(33, 58))
ARC_ENDS = [polar(ARC_R, ARC_FROM), polar(ARC_R, ARC_TO)]


def js_round(x):
    return math.floor(x + 0.5)


# --- the shapes as make-icon.mjs tests them, one sample at a time -----------------

def in_rounded_square(x, y):
    qx = max(abs(x - UNITS / 2) - (UNITS / 2 - CORNER), 0)
    qy = max(abs(y - UNITS / 2) - (UNITS / 2 - CORNER), 0)
    return qx * qx + qy * qy <= CORNER * CORNER


def arc_degrees(x, y):
    deg = math.atan2(CY - y, x - CX) * 180 / math.pi
    return deg + 360 if deg < -90 else deg


def near_segment(x, y, a, b, half):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx - x, ay + t * dy - y
    return px * px + py * py <= half * half


def on_arc(x, y):
    r = math.hypot(x - CX, y - CY)
    deg = arc_degrees(x, y)
    if ARC_FROM <= deg <= ARC_TO and abs(r - ARC_R) <= ARC_W / 2:
        return True
    return any(math.hypot(x - ex, y - ey) <= ARC_W / 2 for ex, ey in ARC_ENDS)


def is_orange(x, y):
    return (on_arc(x, y) or any(near_segment(x, y, a, b, TICK_HALF) for a, b in TICKS)
            or near_segment(x, y, NEEDLE[0], NEEDLE[1], NEEDLE_HALF) or math.hypot(x - CX, y - CY) <= HUB_R)


# --- signed distances, to find the pixels that need no more than one sample -------

def segment_distance(x, y, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(ax + t * dx - x, ay + t * dy - y)


def square_distance(x, y):
    qx = abs(x - UNITS / 2) - (UNITS / 2 - CORNER)
    qy = abs(y - UNITS / 2) - (UNITS / 2 - CORNER)
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - CORNER


def orange_distance(x, y):
    d = min(math.hypot(x - ex, y - ey) for ex, ey in ARC_ENDS)
    if ARC_FROM <= arc_degrees(x, y) <= ARC_TO:
        d = min(d, abs(math.hypot(x - CX, y - CY) - ARC_R))
    d -= ARC_W / 2
    d = min(d, min(segment_distance(x, y, a, b) for a, b in TICKS) - TICK_HALF)
    d = min(d, segment_distance(x, y, *NEEDLE) - NEEDLE_HALF)
    return min(d, math.hypot(x - CX, y - CY) - HUB_R)


def pixels(size):
    """RGBA rows of the icon at size x size, each row led by PNG filter byte 0."""
    scale = UNITS / size
    reach = scale * math.sqrt(0.5) * 1.01  # from a pixel's centre to its corners, and a little
    full = SAMPLES * SAMPLES
    rows = []
    for py in range(size):
        row = bytearray(b"\0")
        for px in range(size):
            cx, cy = (px + 0.5) * scale, (py + 0.5) * scale
            ds, do = square_distance(cx, cy), orange_distance(cx, cy)
            if abs(ds) > reach and abs(do) > reach:
                inside = full if ds < 0 else 0
                orange = inside if do < 0 else 0
            else:
                inside = orange = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        x = (px + (sx + 0.5) / SAMPLES) * scale
                        y = (py + (sy + 0.5) / SAMPLES) * scale
                        if not in_rounded_square(x, y):
                            continue
                        inside += 1
                        if is_orange(x, y):
                            orange += 1
            share = 0 if inside == 0 else orange / inside
            row += bytes(js_round(NAVY[c] + (ORANGE[c] - NAVY[c]) * share) for c in range(3))
            row.append(js_round(255 * inside / full))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(pixels(size), 9))
            + chunk(b"IEND", b""))


def svg():
    def pt(p):
        return "%.2f %.2f" % p
    (x0, y0), (x1, y1) = ARC_ENDS
    ticks = " ".join("M %s L %s" % (pt(a), pt(b)) for a, b in TICKS)
    colour = "#%02x%02x%02x"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{UNITS}" height="{UNITS}" '
            f'viewBox="0 0 {UNITS} {UNITS}">\n'
            f'  <rect width="{UNITS}" height="{UNITS}" rx="{CORNER}" fill="{colour % NAVY}"/>\n'
            f'  <g fill="none" stroke="{colour % ORANGE}" stroke-linecap="round">\n'
            f'    <path d="M {x0:.2f} {y0:.2f} A {ARC_R} {ARC_R} 0 1 0 {x1:.2f} {y1:.2f}" stroke-width="{ARC_W}"/>\n'
            f'    <path d="{ticks}" stroke-width="{2 * TICK_HALF:g}"/>\n'
            f'    <path d="M {pt(NEEDLE[0])} L {pt(NEEDLE[1])}" stroke-width="{2 * NEEDLE_HALF:g}"/>\n'
            f'  </g>\n'
            f'  <circle cx="{CX}" cy="{CY}" r="{HUB_R}" fill="{colour % ORANGE}"/>\n'
            f'</svg>\n')


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.split("\n\n")[-1])
    out, name, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
    for s in sizes:
        write(os.path.join(out, "%dx%d" % (s, s), "apps", name + ".png"), png(s))
    write(os.path.join(out, "scalable", "apps", name + ".svg"), svg().encode())


if __name__ == "__main__":
    main()
