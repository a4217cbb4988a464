"""Builds ZIP archives field by field, so tests can make every kind of
malformed archive (lying sizes, overlapping entries, bad headers) that
zipfile refuses to write."""

from __future__ import annotations

import dataclasses
import struct
import zlib

CONTENT_TYPES = (
    b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    b'<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    b'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    b'<Default Extension="xml" ContentType="application/xml"/>'
    b'<Override PartName="/word/document.xml" '
    b'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
    b"</Types>"
)
PACKAGE_RELS = (
    b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    b'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    b'<Relationship Id="rId1" '
    b'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
    b'Target="word/document.xml"/>'
    b"</Relationships>"
)
DOCUMENT = (
    b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    b'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
    b"<w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p></w:body></w:document>"
)


@dataclasses.dataclass
class Entry:
    name: bytes | str
    data: bytes = b""
    method: int = 8
    flags: int = 0
    # None: computed from the data.
    crc: int | None = None
    compressed_size: int | None = None
    uncompressed_size: int | None = None
    version_made_by: int = (3 << 8) | 20
    external_attributes: int = 0o100644 << 16
    dos_time: int = 0
    dos_date: int = (0 << 9) | (1 << 5) | 1
    extra: bytes = b""
    comment: bytes = b""
    # Local header overrides; None repeats the central value.
    local_name: bytes | None = None
    local_flags: int | None = None
    local_method: int | None = None
    # With flags bit 3: the local header has zero sizes and a data descriptor
    # (signed, with these values or the true ones) follows the data.
    descriptor: tuple[int, int, int] | None = None
    # Overrides of the central local-header offset (None: where it was written).
    local_offset: int | None = None
    # Compressed bytes to write instead of compressing `data`.
    raw: bytes | None = None

    def name_bytes(self) -> bytes:
        return self.name.encode() if isinstance(self.name, str) else self.name

    def payload(self) -> bytes:
        if self.raw is not None:
            return self.raw
        if self.method == 8:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            return c.compress(self.data) + c.flush()
        return self.data


def local_header(e: Entry, payload: bytes) -> bytes:
    crc = zlib.crc32(e.data) if e.crc is None else e.crc
    csize = len(payload) if e.compressed_size is None else e.compressed_size
    usize = len(e.data) if e.uncompressed_size is None else e.uncompressed_size
    flags = e.flags if e.local_flags is None else e.local_flags
    method = e.method if e.local_method is None else e.local_method
    name = e.name_bytes() if e.local_name is None else e.local_name
    if flags & 8:
        crc = csize = usize = 0
    return (
        struct.pack(
            "<IHHHHHIIIHH",
            0x04034B50,
            20,
            flags,
            method,
            e.dos_time,
            e.dos_date,
            crc,
            csize,
            usize,
            len(name),
            0,
        )
        + name
    )


def central_header(e: Entry, payload: bytes, offset: int) -> bytes:
    crc = zlib.crc32(e.data) if e.crc is None else e.crc
    csize = len(payload) if e.compressed_size is None else e.compressed_size
    usize = len(e.data) if e.uncompressed_size is None else e.uncompressed_size
    name = e.name_bytes()
    return (
        struct.pack(
            "<IHHHHHHIIIHHHHHII",
            0x02014B50,
            e.version_made_by,
            20,
            e.flags,
            e.method,
            e.dos_time,
            e.dos_date,
            crc,
            csize,
            usize,
            len(name),
            len(e.extra),
            len(e.comment),
            0,
            0,
            e.external_attributes,
            offset,
        )
        + name
        + e.extra
        + e.comment
    )


@dataclasses.dataclass
class EndFields:
    disk: int = 0
    central_disk: int = 0
    disk_entries: int | None = None
    total_entries: int | None = None
    central_size: int | None = None
    central_offset: int | None = None
    comment_length: int | None = None


def build(
    entries: list[Entry],
    comment: bytes = b"",
    prefix: bytes = b"",
    end: EndFields | None = None,
    between: bytes = b"",
    zip64_locator: bool = False,
    trailing: bytes = b"",
) -> bytes:
    """The archive bytes. `prefix` is written before the first entry without
    shifting offsets; `between` is put between the central directory and the
    end record."""
    end = end or EndFields()
    out = bytearray(prefix)
    offsets = []
    payloads = []
    for e in entries:
        payload = e.payload()
        offsets.append(len(out) - len(prefix))
        payloads.append(payload)
        out += local_header(e, payload) + payload
        if e.flags & 8:
            crc, csize, usize = e.descriptor or (zlib.crc32(e.data), len(payload), len(e.data))
            out += struct.pack("<IIII", 0x08074B50, crc, csize, usize)
    central_offset = len(out) - len(prefix)
    central = b"".join(
        central_header(e, p, e.local_offset if e.local_offset is not None else o)
        for e, p, o in zip(entries, payloads, offsets, strict=True)
    )
    out += central + between
    if zip64_locator:
        out += struct.pack("<IIQI", 0x07064B50, 0, len(out), 1)
    n = len(entries)
    out += struct.pack(
        "<IHHHHIIH",
        0x06054B50,
        end.disk,
        end.central_disk,
        n if end.disk_entries is None else end.disk_entries,
        n if end.total_entries is None else end.total_entries,
        len(central) if end.central_size is None else end.central_size,
        central_offset if end.central_offset is None else end.central_offset,
        len(comment) if end.comment_length is None else end.comment_length,
    )
    out += comment + trailing
    return bytes(out)


def docx_entries(**overrides: bytes) -> list[Entry]:
    """The entries of a minimal valid DOCX; keyword arguments replace the
    data of [Content_Types].xml (content_types), _rels/.rels (rels) or
    word/document.xml (document)."""
    return [
        Entry("[Content_Types].xml", overrides.get("content_types", CONTENT_TYPES)),
        Entry("_rels/.rels", overrides.get("rels", PACKAGE_RELS)),
        Entry("word/document.xml", overrides.get("document", DOCUMENT)),
    ]


def docx(extra: list[Entry] | None = None, **overrides: bytes) -> bytes:
    return build(docx_entries(**overrides) + (extra or []))
