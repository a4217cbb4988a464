"""Small PNG, JPEG and GIF byte strings built in code, with the header fields
the tests vary (pixel size, resolution chunks and segments)."""

from __future__ import annotations

import struct
import zlib


def chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(
    width: int, height: int, phys: tuple[int, int, int] | None = None, pixels: bool = True
) -> bytes:
    """A PNG whose IHDR gives the size; `phys` (x, y, unit) adds a pHYs chunk."""
    out = b"\x89PNG\r\n\x1a\n" + chunk(
        b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    )
    if phys is not None:
        out += chunk(b"pHYs", struct.pack(">IIB", *phys))
    if pixels:
        rows = b"".join(b"\x00" + b"\x00" * width for _ in range(height))
        out += chunk(b"IDAT", zlib.compress(rows))
    return out + chunk(b"IEND", b"")


def segment(marker: int, body: bytes) -> bytes:
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def jfif(unit: int, x: int, y: int) -> bytes:
    return segment(
        0xE0, b"JFIF\x00\x01\x02" + bytes([unit]) + struct.pack(">HH", x, y) + b"\x00\x00"
    )


def exif() -> bytes:
    return segment(0xE1, b"Exif\x00\x00" + b"II*\x00" + b"\x00" * 20)


def sof(marker: int, width: int, height: int) -> bytes:
    return segment(marker, b"\x08" + struct.pack(">HH", height, width) + b"\x01\x01\x11\x00")


def jpeg(width: int, height: int, *before: bytes, marker: int = 0xC0) -> bytes:
    """SOI, the given segments, a start-of-frame segment and EOI."""
    return b"\xff\xd8" + b"".join(before) + sof(marker, width, height) + b"\xff\xd9"


def gif(width: int, height: int, version: bytes = b"89a") -> bytes:
    return b"GIF" + version + struct.pack("<HH", width, height) + b"\x00\x00\x00" + b"\x3b"
