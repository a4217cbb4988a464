"""Package open/edit/write speed against python-docx and a plain zipfile
rewrite, on a generated ~20 MB document and on a small one; then, on the
corpus (data/corpus), against two floors measured in the same run:

- open + edit one paragraph + bytes() of the 12 MB corpus document against
  the floor of that work for its main part: inflate (libdeflate) + parse
  (pugixml parse_default) + save (pugixml) + deflate (libdeflate, level 6),
  timed by bench/package_floor.cpp, which this script builds with g++ when
  Debian's libpugixml-dev and libdeflate-dev are installed
  (apt-get install -y g++ libpugixml-dev libdeflate-dev); pugixml is a
  benchmark peer only and never reaches the package build;
- open + read the main part of small corpus documents (13-18 kB) against
  zipfile + lxml.

Every row prints its ratio to the floor or peer.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_package.py [edits]
("edits" runs only the edit-sequence rows.)
"""

import io
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

import quorvel._core as core

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
IMAGE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Default Extension="png" ContentType="image/png"/>'
    '<Override PartName="/word/document.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
    "</Types>"
)
PACKAGE_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
    'Target="word/document.xml"/></Relationships>'
)

WORDS = (
    "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua"
).split()


def generate(paragraphs, images, image_size, seed=7):
    rng = random.Random(seed)
    body = []
    for i in range(paragraphs):
        text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 30)))
        body.append(
            f'<w:p><w:pPr><w:pStyle w:val="Normal"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>'
            f'<w:t xml:space="preserve">{i}: {text}</w:t></w:r></w:p>'
        )
    document = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{"".join(body)}'
        f"<w:sectPr/></w:body></w:document>"
    )
    rels = "".join(
        f'<Relationship Id="rIdImg{i}" Type="{IMAGE}" Target="media/image{i}.png"/>'
        for i in range(images)
    )
    doc_rels = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{rels}'
        "</Relationships>"
    )
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", PACKAGE_RELS)
        z.writestr("word/document.xml", document)
        z.writestr("word/_rels/document.xml.rels", doc_rels)
        for i in range(images):
            z.writestr(f"word/media/image{i}.png", b"\x89PNG\r\n\x1a\n" + os.urandom(image_size))
    return out.getvalue(), len(document)


def timed(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def first_text_element(xml):
    body = xml.element_children(xml.root)[0]
    paragraph = xml.element_children(body)[0]
    run = next(c for c in xml.element_children(paragraph) if xml.qname(c)[1] == "r")
    return next(c for c in xml.element_children(run) if xml.qname(c)[1] == "t")


def ours_open_read(data):
    package = core.Package(data)
    xml = package.xml(package.main_part)
    return xml.root


def ours_edit_bytes(data):
    package = core.Package(data)
    xml = package.xml(package.main_part)
    xml.set_text(first_text_element(xml), "Edited paragraph")
    return package.bytes()


def ours_untouched_bytes(data):
    return core.Package(data).bytes()


def python_docx_edit_save(data):
    import docx

    document = docx.Document(io.BytesIO(data))
    document.paragraphs[0].runs[0].text = "Edited paragraph"
    out = io.BytesIO()
    document.save(out)
    return out.getvalue()


def zipfile_rewrite(data):
    source = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in source.infolist():
            content = source.read(info)
            if info.filename == "word/document.xml":
                content = content.replace(b": ", b"; ", 1)
            z.writestr(info, content, compress_type=info.compress_type)
    return out.getvalue()


def memory_copy(data):
    return memoryview(data).tobytes()


def run(label, data, xml_size, repeat):
    print(f"\n== {label}: {len(data) / 1e6:.1f} MB archive, {xml_size / 1e6:.1f} MB document.xml")
    opened = core.Package(data)
    assert (
        core.Package(ours_edit_bytes(data))
        .read_part("/word/document.xml")
        .count(b"Edited paragraph")
        == 1
    )
    rows = {
        "ours: open + read main XML": timed(lambda: ours_open_read(data), repeat),
        "ours: open + edit + bytes()": timed(lambda: ours_edit_bytes(data), repeat),
        "ours: open + untouched bytes()": timed(lambda: ours_untouched_bytes(data), repeat),
        "ours: untouched bytes() alone": timed(opened.bytes, repeat),
        "memory copy of the input": timed(lambda: memory_copy(data), repeat),
        "zipfile: read all + rewrite": timed(lambda: zipfile_rewrite(data), repeat),
    }
    try:
        import docx  # noqa: F401

        rows["python-docx: open + edit + save"] = timed(
            lambda: python_docx_edit_save(data), max(1, repeat // 2)
        )
    except ImportError:
        pass
    for name, seconds in rows.items():
        print(f"  {name:36s} {seconds * 1000:9.2f} ms")
    ours = rows["ours: open + edit + bytes()"]
    if "python-docx: open + edit + save" in rows:
        print(
            f"  python-docx / ours (edit+save):      {rows['python-docx: open + edit + save'] / ours:8.1f}x"
        )
    print(
        f"  zipfile rewrite / ours (edit+save):  {rows['zipfile: read all + rewrite'] / ours:8.1f}x"
    )
    print(
        f"  untouched bytes() / memory copy:     "
        f"{rows['ours: untouched bytes() alone'] / rows['memory copy of the input']:8.1f}x"
    )


ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT / "data" / "corpus"
LARGE_CORPUS_DOCUMENT = "large-word2013-12mb-document-xml.docx"
SMALL_CORPUS_SIZES = (13_000, 18_500)


def build_floor():
    """The floor harness, built once into build/bench; None when g++ or the
    pugixml and libdeflate headers are missing."""
    source = ROOT / "bench" / "package_floor.cpp"
    binary = ROOT / "build" / "bench" / "package_floor"
    if binary.exists() and binary.stat().st_mtime >= source.stat().st_mtime:
        return binary
    if not shutil.which("g++") or not Path("/usr/include/pugixml.hpp").exists():
        print(
            "  (floor skipped: needs g++ and libpugixml-dev; apt-get install -y g++ libpugixml-dev)"
        )
        return None
    binary.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(
        ["g++", "-O2", "-std=c++17", "-o", str(binary), str(source), "-lpugixml", "-ldeflate"],
        check=True,
    )
    return binary


def raw_entry(data, name):
    """The raw DEFLATE stream of one entry and its uncompressed size."""
    info = zipfile.ZipFile(io.BytesIO(data)).getinfo(name)
    assert info.compress_type == zipfile.ZIP_DEFLATED
    header = data[info.header_offset : info.header_offset + 30]
    name_length, extra_length = struct.unpack("<HH", header[26:30])
    start = info.header_offset + 30 + name_length + extra_length
    return data[start : start + info.compress_size], info.file_size


def floor_ms(binary, data, name, repeat):
    raw, size = raw_entry(data, name)
    with tempfile.NamedTemporaryFile(suffix=".deflate") as f:
        f.write(raw)
        f.flush()
        out = subprocess.run(
            [str(binary), f.name, str(size), str(repeat)],
            check=True,
            capture_output=True,
            text=True,
        ).stdout
    return {key: float(value) for key, value in (line.split() for line in out.splitlines())}


def main_part_name(data):
    return core.Package(data).main_part.lstrip("/")


def ours_edit_first_text_bytes(data):
    package = core.Package(data)
    xml = package.xml(package.main_part)
    xml.set_text(first_text(xml), "Edited paragraph")
    return package.bytes()


def first_text(xml):
    pending = [xml.root]
    while pending:
        node = pending.pop()
        if xml.qname(node) == (W, "t"):
            return node
        pending.extend(reversed(xml.element_children(node)))
    raise ValueError("no w:t")


def zipfile_lxml_open_read(data):
    from lxml import etree

    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return etree.fromstring(z.read("word/document.xml"))


def run_corpus(repeat):
    large = CORPUS / LARGE_CORPUS_DOCUMENT
    if large.exists():
        data = large.read_bytes()
        name = main_part_name(data)
        print(f"\n== corpus {large.name}: {len(data) / 1e6:.1f} MB archive")
        ours = timed(lambda: ours_edit_first_text_bytes(data), repeat)
        package = core.Package(data)
        xml = package.xml(package.main_part)
        xml.set_text(first_text(xml), "Edited paragraph")
        package.bytes()
        xml.set_text(first_text(xml), "Edited again")
        again = timed(package.bytes, repeat)
        print(f"  {'ours: open + edit + bytes()':36s} {ours * 1000:9.2f} ms")
        print(f"  {'ours: bytes() again after an edit':36s} {again * 1000:9.2f} ms")
        binary = build_floor()
        if binary:
            floor = floor_ms(binary, data, name, repeat)
            print(
                f"  {'floor: inflate+parse+save+deflate':36s} {floor['total']:9.2f} ms "
                f"(inflate {floor['inflate']:.2f}, parse {floor['parse']:.2f}, save {floor['save']:.2f}, "
                f"deflate {floor['deflate']:.2f})"
            )
            print(f"  ours / floor (edit+bytes):           {ours * 1000 / floor['total']:8.2f}x")
    try:
        import lxml  # noqa: F401
    except ImportError:
        print("  (zipfile + lxml rows skipped: lxml not installed)")
        return
    small = sorted(
        p
        for p in CORPUS.glob("*.docx")
        if SMALL_CORPUS_SIZES[0] <= p.stat().st_size <= SMALL_CORPUS_SIZES[1]
    )
    rows = []
    for path in small:
        data = path.read_bytes()
        try:
            if main_part_name(data) != "word/document.xml":
                continue
        except (ValueError, KeyError, OSError):
            continue  # refused documents are not this row's subject
        ours = timed(lambda data=data: ours_open_read(data), repeat * 20)
        peer = timed(lambda data=data: zipfile_lxml_open_read(data), repeat * 20)
        rows.append((path.name, ours, peer))
    if rows:
        print(
            f"\n== corpus documents of {SMALL_CORPUS_SIZES[0] // 1000}-{SMALL_CORPUS_SIZES[1] // 1000} kB: "
            "open + read the main part"
        )
        for name, ours, peer in rows:
            print(
                f"  {name:48s} ours {ours * 1e3:6.3f} ms  zipfile+lxml {peer * 1e3:6.3f} ms  "
                f"peer / ours {peer / ours:5.2f}x"
            )
        ratios = [peer / ours for _, ours, peer in rows]
        print(
            f"  median zipfile+lxml / ours: {statistics.median(ratios):.2f}x "
            f"(min {min(ratios):.2f}x, {len(rows)} documents)"
        )


def relationship_heavy(parts, part_bytes):
    """A package whose parts each have a relationship part of about
    `part_bytes` (external hyperlinks), and one such relationship part."""
    head = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    records, size, i = [head], len(head), 0
    while size < part_bytes - 200:
        record = (
            f'<Relationship Id="rId{i}" Type="{R}/hyperlink" '
            f'Target="http://example.com/{i}?a=1&amp;b=2" TargetMode="External"/>'
        )
        records.append(record)
        size += len(record)
        i += 1
    rels = ("".join(records) + "</Relationships>").encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", PACKAGE_RELS)
        z.writestr("word/document.xml", f'<w:document xmlns:w="{W}"><w:body/></w:document>')
        for k in range(parts):
            z.writestr(f"word/p{k}.xml", "<p/>")
            z.writestr(f"word/_rels/p{k}.xml.rels", rels)
    return out.getvalue(), rels


def run_relationship_heavy(parts=16, part_bytes=8 * 1024 * 1024 - 1024, repeat=3):
    data, rels = relationship_heavy(parts, part_bytes)
    megabytes = parts * len(rels) / 1e6
    print(
        f"\n== {parts} relationship parts of {len(rels) / 1e6:.1f} MB ({len(data) / 1e6:.1f} MB archive)"
    )
    opening = timed(lambda: core.Package(data), repeat)
    parse = timed(lambda: core.Xml(rels), repeat)
    print(
        f"  {'ours: open (reads every part)':36s} {opening * 1000:9.2f} ms  {megabytes / opening:7.0f} MB/s"
    )
    print(
        f"  {'ours: Xml(bytes) of one part':36s} {parse * 1000:9.2f} ms  {len(rels) / 1e6 / parse:7.0f} MB/s"
    )
    print(
        f"  open speed / main parser speed:      {megabytes / opening / (len(rels) / 1e6 / parse):8.2f}x"
    )


def add_parts(data, count, write):
    """`count` new parts, each with a relationship from the main part; then
    the package's bytes when `write`."""
    package = core.Package(data)
    main = package.main_part
    payload = b"\x00" * 64
    for i in range(count):
        package.add_part(f"/word/embeddings/item{i}.bin", "application/octet-stream", payload)
        package.add_relationship(main, f"{R}/package", f"embeddings/item{i}.bin")
    return package.bytes() if write else package


def run_edit_sequences(repeat=5):
    """Part and relationship edits in sequence: each should cost about the
    same whatever came before it."""
    data, _ = generate(paragraphs=40, images=1, image_size=20_000)
    print("\n== edit sequences: add N parts with a relationship each (small document)")
    out = add_parts(data, 10, True)
    reopened = core.Package(out)
    assert len(reopened.relationships(reopened.main_part)) == 11
    base = timed(lambda: core.Package(data), repeat)
    for count in (100, 1000):
        edits = timed(lambda count=count: add_parts(data, count, False), repeat) - base
        total = timed(lambda count=count: add_parts(data, count, True), repeat) - base
        print(
            f"  {f'add {count} parts + relationships':36s} {edits * 1000:9.2f} ms  "
            f"{edits / count * 1e6:7.1f} us per part"
        )
        print(
            f"  {'the same, then bytes()':36s} {total * 1000:9.2f} ms  "
            f"{total / count * 1e6:7.1f} us per part"
        )
        removals = []
        for _ in range(repeat):
            package = add_parts(data, count, False)
            start = time.perf_counter()
            for i in range(count):
                package.remove_part(f"/word/embeddings/item{i}.bin")
            removals.append(time.perf_counter() - start)
        removal = statistics.median(removals)
        print(
            f"  {f'then remove the {count} parts':36s} {removal * 1000:9.2f} ms  "
            f"{removal / count * 1e6:7.1f} us per part"
        )


def main():
    if sys.argv[1:] == ["edits"]:
        run_edit_sequences()
        return
    run_edit_sequences()
    run_relationship_heavy()
    large, large_xml = generate(paragraphs=60000, images=6, image_size=3_000_000)
    small, small_xml = generate(paragraphs=40, images=1, image_size=20_000)
    run("large", large, large_xml, repeat=5)
    run("small", small, small_xml, repeat=50)
    run_corpus(repeat=11)


if __name__ == "__main__":
    main()
