"""Writes seed corpora for the fuzz targets: XML documents and fragments,
DOCX packages built in memory with zipfile, and the corpus documents of data/.

    python fuzz/make_seeds.py OUT_DIR

makes OUT_DIR/xml, OUT_DIR/fragment, OUT_DIR/package (archives: the built
packages, then every document of data/corpus and data/corpus-features
that fits the package target's input limit) and OUT_DIR/parts (the
built packages as NUL-separated name and content fields, which
fuzz_package_parts zips itself) and OUT_DIR/image (image headers)."""

from __future__ import annotations

import io
import struct
import sys
import zipfile
import zlib
from pathlib import Path

# The package target's input limit (libFuzzer -max_len): whole real
# documents, the largest of the corpora included (about 830 KB).
PACKAGE_MAX_LEN = 1 << 20
DATA = Path(__file__).resolve().parents[1] / "data"
CORPORA = ("corpus", "corpus-features")

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL = R + "/"
CT = "application/vnd.openxmlformats-officedocument.wordprocessingml."
RELS_CT = "application/vnd.openxmlformats-package.relationships+xml"

XML = {
    "document": f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<w:document xmlns:w="{W}">'
    '<w:body><w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t xml:space="preserve"> a &amp; b </w:t></w:r>'
    "</w:p><w:sectPr/></w:body></w:document>",
    "default_ns": '<root xmlns="urn:a" xmlns:b="urn:b"><b:x b:y="1" z="&lt;&#x9;&#10;"/><!-- c --><?pi data?></root>',
    "redeclare": '<a xmlns:p="urn:1"><p:b xmlns:p="urn:2"><p:c xmlns=""/></p:b><p:d/></a>',
    "cdata": "<r><![CDATA[x < y & z]]>text&#xE000;<e/>\n</r>",
    "doctype_less": "<?xml version='1.0'?><!-- top --><r a='1' b=\"2\">\r\n</r>\n<?tail?>",
    "utf16": "\ufeff<r>\u00e9\U0001f600</r>",
}

FRAGMENTS = {
    "runs": f'<w:r><w:t>one</w:t></w:r>text<w:r xmlns:w="{W}"><w:tab/></w:r>',
    "mixed": '<!-- c --><?p d?>&amp;<x xmlns="urn:x"><y/></x>',
    "default": "<p/>tail",
    # A whole element out of schema order, for the attachment path.
    "paragraph": f'<w:p xmlns:w="{W}"><w:r><w:t>x</w:t><w:rPr><w:b/></w:rPr></w:r><w:pPr><w:jc w:val="left"/>'
    '<w:pStyle w:val="A"/></w:pPr></w:p>',
}


def rels(records) -> bytes:
    body = "".join(
        f'<Relationship Id="{rid}" Type="{REL}{kind}" Target="{target}"{mode}/>'
        for rid, kind, target, mode in records
    )
    return f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{body}</Relationships>'.encode()


def types(overrides: dict[str, str]) -> bytes:
    body = "".join(
        f'<Override PartName="{name}" ContentType="{ct}"/>' for name, ct in overrides.items()
    )
    return (
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        f'<Default Extension="rels" ContentType="{RELS_CT}"/><Default Extension="xml" ContentType="application/xml"/>'
        f'<Default Extension="png" ContentType="image/png"/>{body}</Types>'
    ).encode()


def fields(parts: dict[str, bytes]) -> bytes:
    return b"\0".join(name.encode() + b"\0" + data for name, data in parts.items())


def package(parts: dict[str, bytes], method: int = zipfile.ZIP_DEFLATED) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in parts.items():
            z.writestr(name, data)
    return out.getvalue()


def package_parts() -> dict[str, dict[str, bytes]]:
    main = {"/word/document.xml": CT + "document.main+xml"}
    document = XML["document"].encode()
    base = {
        "[Content_Types].xml": types(main),
        "_rels/.rels": rels([("rId1", "officeDocument", "word/document.xml", "")]),
        "word/document.xml": document,
    }
    styled = dict(base)
    styled["[Content_Types].xml"] = types(main | {"/word/styles.xml": CT + "styles+xml"})
    styled["word/_rels/document.xml.rels"] = rels(
        [
            ("rId1", "styles", "styles.xml", ""),
            ("rId2", "hyperlink", "http://example.com/", ' TargetMode="External"'),
            ("rId3", "image", "media/a.png", ""),
        ]
    )
    styled["word/styles.xml"] = (
        f'<w:styles xmlns:w="{W}"><w:style w:styleId="A"/></w:styles>'.encode()
    )
    styled["word/media/a.png"] = b"\x89PNG\r\n\x1a\n" + bytes(24)
    signed = dict(base)
    signed["_xmlsignatures/sig1.xml"] = b"<Signature/>"
    return {"minimal": base, "styled": styled, "signed": signed}


def packages() -> dict[str, bytes]:
    sets = package_parts()
    archives = {name: package(parts) for name, parts in sets.items()}
    archives["stored"] = package(sets["minimal"], zipfile.ZIP_STORED)
    return archives


def corpus_documents() -> dict[str, bytes]:
    """Every corpus document up to the package input limit, by a name
    that keeps the corpus it came from."""
    seeds = {}
    for corpus in CORPORA:
        for path in sorted((DATA / corpus).glob("*.docx")):
            if path.stat().st_size <= PACKAGE_MAX_LEN:
                seeds[f"{corpus}--{path.name}"] = path.read_bytes()
    return seeds


def images() -> dict[str, bytes]:
    """Image headers: PNG with and without pHYs, JPEG with JFIF and EXIF
    before a baseline or progressive frame, GIF87a and GIF89a."""

    def chunk(kind: bytes, body: bytes) -> bytes:
        return (
            struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        )

    def segment(marker: int, body: bytes) -> bytes:
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body

    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 100, 50, 8, 0, 0, 0, 0))
    png = b"\x89PNG\r\n\x1a\n" + ihdr
    jfif = segment(0xE0, b"JFIF\x00\x01\x02\x01" + struct.pack(">HH", 300, 300) + b"\x00\x00")
    exif = segment(0xE1, b"Exif\x00\x00II*\x00" + bytes(8))
    frame = b"\x08" + struct.pack(">HH", 300, 600) + b"\x01\x01\x11\x00"
    return {
        "png": png + chunk(b"IEND", b""),
        "png_phys": png + chunk(b"pHYs", struct.pack(">IIB", 3780, 3780, 1)) + chunk(b"IEND", b""),
        "jpeg_baseline": b"\xff\xd8" + exif + jfif + segment(0xC0, frame) + b"\xff\xd9",
        "jpeg_progressive": b"\xff\xd8" + jfif + segment(0xC2, frame) + b"\xff\xd9",
        "gif87a": b"GIF87a" + struct.pack("<HH", 20, 10) + b"\x00\x00\x00;",
        "gif89a": b"GIF89a" + struct.pack("<HH", 1, 2) + b"\x00\x00\x00;",
    }


def main() -> None:
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "fuzz-corpus")
    sets = {
        "xml": {
            name: (text.encode("utf-16") if name == "utf16" else text.encode())
            for name, text in XML.items()
        },
        "fragment": {name: text.encode() for name, text in FRAGMENTS.items()},
        "package": packages() | corpus_documents(),
        "parts": {name: fields(parts) for name, parts in package_parts().items()},
        "image": images(),
    }
    for folder, seeds in sets.items():
        (out / folder).mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (out / folder / name).write_bytes(data)
    print(f"wrote {sum(map(len, sets.values()))} seeds under {out}")


if __name__ == "__main__":
    main()
