"""Appending the whole body of one document to another, against docxcompose
(Composer(master).append(doc), then save) doing the same in the same run.
Each side starts from the two documents' bytes and ends with the saved
result, so both pay for opening and saving. The styles, numbering
definitions and images each result carries over (counted in the result
against the master) are printed beside the times.

Sources: a generated document (custom styles based on custom styles,
numbered lists, pictures, a table, 2,000 paragraphs) and the corpus
documents whose whole body the import accepts.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_import.py
"""

import io
import posixpath
import statistics
import struct
import time
import zipfile
import zlib
from pathlib import Path
from xml.etree import ElementTree

import docx
from docxcompose.composer import Composer

import quorvel._core as core

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"
REPEATS = 5
CORPUS = Path(__file__).resolve().parents[1] / ".." / "shared" / "corpus"
# A master written by Word, beside python-docx's own template (whose styles
# part alone is 349 KB).
MASTER_DOCUMENT = "word2013-all-features.docx"
CORPUS_DOCUMENTS = [
    "word2007-images-emf-jpeg-png-wmf.docx",
    "word2007-nested-tables-numbering.docx",
    "word2010-numbering-complex-lists.docx",
    "word2016-hyperlinks-bookmarks.docx",
    "word2010-equations.docx",
    "word2007-customxml-markup-tables.docx",
]


def png(width, height, shade):
    def chunk(kind, body):
        return (
            struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        )

    rows = b"".join(b"\x00" + bytes([shade]) * (width * 3) for _ in range(height))
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(rows))
        + chunk(b"IEND", b"")
    )


def saved(document):
    buffer = io.BytesIO()
    document.save(buffer)
    return buffer.getvalue()


def master():
    document = docx.Document()
    document.add_paragraph("Master document", "Title")
    document.add_paragraph("First item", "List Number")
    return saved(document)


def generated(paragraphs=2000, pictures=20):
    document = docx.Document()
    base = document.styles.add_style("Bench Base", docx.enum.style.WD_STYLE_TYPE.PARAGRAPH)
    base.font.bold = True
    child = document.styles.add_style("Bench Child", docx.enum.style.WD_STYLE_TYPE.PARAGRAPH)
    child.base_style = base
    styles = ["Bench Child", "List Number", "List Bullet", "Heading 1", None]
    for i in range(paragraphs):
        document.add_paragraph(f"Paragraph {i} with some words in it.", styles[i % len(styles)])
    for i in range(pictures):
        document.add_picture(io.BytesIO(png(8, 8, i * 10)))
    table = document.add_table(rows=20, cols=4)
    for r, row in enumerate(table.rows):
        for c, cell in enumerate(row.cells):
            cell.text = f"{r}.{c}"
    return saved(document)


def ours(master_bytes, source_bytes):
    destination = core.Package(master_bytes)
    source = core.Package(source_bytes)
    xml = source.xml(source.main_part)
    body = next(c for c in xml.element_children(xml.root) if xml.qname(c) == (W, "body"))
    blocks = [c for c in xml.element_children(body) if xml.qname(c) in ((W, "p"), (W, "tbl"))]
    dxml = destination.xml(destination.main_part)
    dbody = next(c for c in dxml.element_children(dxml.root) if dxml.qname(c) == (W, "body"))
    core.import_content(source, [(xml, b) for b in blocks], destination, dxml, dbody)
    return destination.bytes()


def theirs(master_bytes, source_bytes):
    composer = Composer(docx.Document(io.BytesIO(master_bytes)))
    composer.append(docx.Document(io.BytesIO(source_bytes)))
    buffer = io.BytesIO()
    composer.save(buffer)
    return buffer.getvalue()


def median_time(task, *args):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        task(*args)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def counts(data):
    """(styles, numbering instances, abstract definitions, images) of a package."""
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        names = set(archive.namelist())

        def elements(part, local):
            if part not in names:
                return 0
            return len(ElementTree.fromstring(archive.read(part)).findall(f"{{{W}}}{local}"))

        images = set()
        rels = "word/_rels/document.xml.rels"
        if rels in names:
            for record in ElementTree.fromstring(archive.read(rels)).iter(f"{RELS}Relationship"):
                if record.get("Type") == IMAGE and record.get("TargetMode") != "External":
                    target = record.get("Target")
                    images.add(posixpath.normpath(posixpath.join("/word", target)))
        return (
            elements("word/styles.xml", "style"),
            elements("word/numbering.xml", "num"),
            elements("word/numbering.xml", "abstractNum"),
            len(images),
        )


def carried(result, master_bytes):
    return tuple(a - b for a, b in zip(counts(result), counts(master_bytes), strict=True))


def main():
    masters = [("python-docx default template", master())]
    word = CORPUS / MASTER_DOCUMENT
    if word.exists():
        masters.append((MASTER_DOCUMENT, word.read_bytes()))
    sources = [("generated (2,000 paragraphs)", generated())]
    for name in CORPUS_DOCUMENTS:
        path = CORPUS / name
        if path.exists():
            sources.append((name, path.read_bytes()))
    ratios = []
    for master_name, master_bytes in masters:
        print(f"master: {master_name}")
        print(
            f"{'source':44} {'quorvel':>9} {'docxcompose':>12} {'ratio':>7}"
            "  carried over (styles, num, abstractNum, images)"
        )
        for name, data in sources:
            mine = median_time(ours, master_bytes, data)
            peer = median_time(theirs, master_bytes, data)
            ratios.append(peer / mine)
            ours_carried = carried(ours(master_bytes, data), master_bytes)
            theirs_carried = carried(theirs(master_bytes, data), master_bytes)
            print(
                f"{name[:44]:44} {mine * 1000:8.2f}ms {peer * 1000:10.2f}ms {peer / mine:6.1f}x"
                f"  quorvel {ours_carried}  docxcompose {theirs_carried}"
            )
    print(f"geometric mean ratio: {statistics.geometric_mean(ratios):.1f}x")


if __name__ == "__main__":
    main()
