#!/usr/bin/env python3
"""Draws the application icon and writes every size the bundles need.

Run once when the artwork changes; the results are committed under icons/.
Standard library only: PNG, ICO (PNG entries) and ICNS (PNG entries).
"""
import math
import struct
import sys
import zlib
from pathlib import Path


def pixel(x, y, size):
    # Rounded square with a diagonal gradient and a white "T".
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.22
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    dist = math.hypot(dx, dy) - r
    alpha = min(max(0.5 - dist * size, 0.0), 1.0)
    t = (u + v) / 2
    rgb = (int(20 + 60 * t), int(170 - 90 * t), int(190 + 40 * t))
    in_bar = 0.24 <= u <= 0.76 and 0.24 <= v <= 0.38
    in_stem = 0.43 <= u <= 0.57 and 0.24 <= v <= 0.78
    if in_bar or in_stem:
        rgb = (250, 250, 252)
    return (*rgb, int(round(alpha * 255)))


def rgba(size):
    return [pixel(x, y, size) for y in range(size) for x in range(size)]


def png(size):
    pixels = rgba(size)
    raw = b"".join(
        b"\x00" + b"".join(bytes(p) for p in pixels[y * size:(y + 1) * size]) for y in range(size)
    )

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main(out_dir):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    (out / "32x32.png").write_bytes(png(32))
    (out / "128x128.png").write_bytes(png(128))
    (out / "128x128@2x.png").write_bytes(png(256))
    (out / "icon.png").write_bytes(png(512))
    # Windows icon group order: 32, 16, 24, 48, 64, 256 pixels.
    (out / "icon.ico").write_bytes(ico([32, 16, 24, 48, 64, 256]))
    (out / "icon.icns").write_bytes(icns([(b"icp4", png(16)), (b"icp5", png(32)), (b"icp6", png(64)),
                                          (b"ic07", png(128)), (b"ic08", png(256)), (b"ic09", png(512))]))
    # The default window icon: 32x32 RGBA, 4,096 bytes.
    (out / "32x32.rgba").write_bytes(b"".join(bytes(p) for p in rgba(32)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons")
