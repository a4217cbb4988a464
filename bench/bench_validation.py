"""Validation benchmark.

Run: PYTHONPATH=build/<dir> python -P bench/bench_validation.py

Measures:
- analyze on the main part of the largest corpus document: the first call in
  a fresh interpreter (schema data, index, XSD sources and the thread's XSD
  compilation included) and the steady state (median of repeated calls);
- steady-state analyze of synthetic main parts: ~5 MB (about 1,000 pages)
  of paragraphs broken by tables, and bodies of 4,000 and 16,000
  consecutive paragraphs (the content-model matcher's costliest case);
- the XSD compilation alone: the first analyze of a tiny document on a new
  thread minus a steady call on that thread, per thread;
- validate_package over every corpus document that opens (total, ms per MB
  of uncompressed XML, slowest);
- a peer: lxml compiling the same XSD set, and analyze against lxml's
  XMLSchema.validate of the same main part, both trees parsed beforehand
  and the calls taken in turns in this process, for the largest corpus
  document, a generated body of 100 plain pages and the generated body
  broken by tables. lxml validates the tree as it stands; analyze checks
  the schema data's rules and runs its own XSD pass over a projection.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1] / "data"
CORPUS = ROOT / "corpus"
XSD = ROOT / "vocabulary" / "xsd"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
TINY = f'<w:document xmlns:w="{W}"><w:body><w:p/></w:body></w:document>'.encode()


def largest_main_part():
    best = None
    for path in sorted(CORPUS.glob("*.docx")):
        try:
            with zipfile.ZipFile(path) as archive:
                info = archive.getinfo("word/document.xml")
                if best is None or info.file_size > best[1]:
                    best = (path, info.file_size)
        except (zipfile.BadZipFile, KeyError, NotImplementedError):
            continue
    return best[0]


def first_call(path: str):
    """Fresh interpreter: the first analyze of the main part, then steady."""
    from quorvel import _core

    package = _core.Package(Path(path).read_bytes())
    tree = package.xml("/word/document.xml")
    start = time.perf_counter()
    _core.analyze(tree)
    first = time.perf_counter() - start
    steady = []
    for _ in range(5):
        start = time.perf_counter()
        _core.analyze(tree)
        steady.append(time.perf_counter() - start)
    print(json.dumps({"first": first, "steady": statistics.median(steady)}))


def synthetic_part(target_bytes=5_000_000) -> bytes:
    paragraph = (
        '<w:p w:rsidR="00A1B2C3"><w:pPr><w:pStyle w:val="Normal"/><w:jc w:val="both"/></w:pPr>'
        '<w:r><w:rPr><w:b/><w:sz w:val="24"/></w:rPr><w:t xml:space="preserve">Lorem ipsum dolor sit amet, '
        "consectetur adipiscing elit </w:t></w:r>"
        "<w:r><w:t>sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.</w:t></w:r></w:p>"
    )
    table = (
        '<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/>'
        '<w:gridCol w:w="4000"/></w:tblGrid>'
        + "<w:tr>"
        + '<w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>'
        + paragraph
        + "</w:tc>" * 1
        + '<w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>'
        + paragraph
        + "</w:tc></w:tr></w:tbl>"
    )
    chunk = paragraph * 9 + table
    body = chunk * max(1, target_bytes // len(chunk))
    return f'<w:document xmlns:w="{W}"><w:body>{body}<w:sectPr/></w:body></w:document>'.encode()


def plain_pages(pages: int = 100, per_page: int = 12) -> bytes:
    """A body of plain text pages: `per_page` paragraphs of about forty words
    each, one run apiece, and the section properties at the end."""
    words = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
    paragraph = f'<w:p><w:r><w:t xml:space="preserve">{words * 4}</w:t></w:r></w:p>'
    body = paragraph * (pages * per_page)
    return f'<w:document xmlns:w="{W}"><w:body>{body}<w:sectPr/></w:body></w:document>'.encode()


def plain_paragraphs(count: int) -> bytes:
    """A body of consecutive paragraphs: its content model is the costliest
    case of the matcher (nested repeated groups)."""
    paragraph = '<w:p><w:r><w:t xml:space="preserve">Lorem ipsum dolor sit amet, consectetur.</w:t></w:r></w:p>'
    return f'<w:document xmlns:w="{W}"><w:body>{paragraph * count}</w:body></w:document>'.encode()


def compile_per_thread(count=3):
    from quorvel import _core

    tree = _core.Xml(TINY)
    _core.analyze(tree)  # schema data, index and sources of the process
    figures = []

    def work():
        start = time.perf_counter()
        _core.analyze(tree)
        first = time.perf_counter() - start
        start = time.perf_counter()
        _core.analyze(tree)
        figures.append(first - (time.perf_counter() - start))

    for _ in range(count):
        worker = threading.Thread(target=work)
        worker.start()
        worker.join()
    return figures


def xml_bytes(path: Path) -> int:
    """Uncompressed bytes of the package's XML parts (relationships too)."""
    with zipfile.ZipFile(path) as archive:
        return sum(
            info.file_size
            for info in archive.infolist()
            if info.filename.endswith((".xml", ".rels"))
        )


def corpus_packages():
    from quorvel import _core

    times = []
    for path in sorted(CORPUS.glob("*.docx")):
        try:
            package = _core.Package(path.read_bytes())
        except ValueError:
            continue
        start = time.perf_counter()
        _core.validate_package(package)
        times.append((time.perf_counter() - start, path.name, xml_bytes(path)))
    return times


def lxml_schema():
    """lxml's compiled XSD set (the same files the module bundles) and the
    time it took, or None without lxml."""
    try:
        from lxml import etree
    except ImportError:
        return None
    with tempfile.TemporaryDirectory() as folder:
        imports = []
        for xsd in sorted(XSD.glob("*.xsd")):
            (Path(folder) / xsd.name).write_bytes(xsd.read_bytes())
            namespace = etree.parse(str(xsd)).getroot().get("targetNamespace")
            imports.append(f'<xs:import namespace="{namespace}" schemaLocation="{xsd.name}"/>')
        root = Path(folder) / "all.xsd"
        root.write_text(
            '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">'
            + "".join(imports)
            + "</xs:schema>"
        )
        start = time.perf_counter()
        schema = etree.XMLSchema(etree.parse(str(root)))
        return schema, time.perf_counter() - start


def against_lxml(schema, data: bytes, repeat=5):
    """Steady analyze and lxml's XMLSchema.validate of the same main part,
    both trees parsed beforehand and the calls taken in turns: (analyze,
    validate, lxml parse) in seconds, medians."""
    from lxml import etree

    from quorvel import _core

    tree = _core.Xml(data)
    start = time.perf_counter()
    document = etree.fromstring(data, etree.XMLParser(huge_tree=True))
    parsed = time.perf_counter() - start
    _core.analyze(tree)
    schema.validate(document)
    ours, theirs = [], []
    for _ in range(repeat):
        start = time.perf_counter()
        _core.analyze(tree)
        ours.append(time.perf_counter() - start)
        start = time.perf_counter()
        schema.validate(document)
        theirs.append(time.perf_counter() - start)
    return statistics.median(ours), statistics.median(theirs), parsed


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--first-call":
        first_call(sys.argv[2])
        return
    from quorvel import _core

    largest = largest_main_part()
    size = zipfile.ZipFile(largest).getinfo("word/document.xml").file_size
    done = subprocess.run(
        [sys.executable, "-P", __file__, "--first-call", str(largest)],
        capture_output=True,
        check=True,
        env=os.environ,
    )
    figures = json.loads(done.stdout)
    print(f"analyze, {largest.name} ({size / 1e6:.1f} MB document.xml)")
    print(f"  first call (with schema data, index, XSD compilation): {figures['first']:.3f} s")
    print(f"  steady state: {figures['steady']:.3f} s")

    for label, data in (
        ("paragraphs with a table every tenth block", synthetic_part()),
        ("4,000 consecutive paragraphs", plain_paragraphs(4000)),
        ("16,000 consecutive paragraphs", plain_paragraphs(16000)),
    ):
        tree = _core.Xml(data)
        _core.analyze(tree)
        runs = []
        for _ in range(3):
            start = time.perf_counter()
            _core.analyze(tree)
            runs.append(time.perf_counter() - start)
        print(
            f"analyze, synthetic {len(data) / 1e6:.1f} MB part, {label}: steady {statistics.median(runs):.3f} s"
        )

    per_thread = compile_per_thread()
    print("XSD compilation per thread: " + ", ".join(f"{t * 1000:.0f} ms" for t in per_thread))

    times = corpus_packages()
    total = sum(t for t, _, _ in times)
    megabytes = sum(size for _, _, size in times) / 1e6
    slowest = max(times)
    print(
        f"validate_package over {len(times)} corpus documents: {total:.2f} s for {megabytes:.1f} MB "
        f"of XML, {total * 1000 / megabytes:.0f} ms per MB (slowest {slowest[0]:.2f} s, {slowest[1]})"
    )

    peer = lxml_schema()
    if peer:
        schema, compiled = peer
        print(f"lxml peer: XSD compile {compiled * 1000:.0f} ms")
        with zipfile.ZipFile(largest) as archive:
            corpus_part = archive.read("word/document.xml")
        for label, data in (
            (f"{largest.name} ({len(corpus_part) / 1e6:.1f} MB)", corpus_part),
            ("generated 100 pages of plain paragraphs", plain_pages()),
            ("generated paragraphs with a table every tenth block", synthetic_part()),
        ):
            ours, theirs, parsed = against_lxml(schema, data)
            print(
                f"  {label}: analyze {ours:.3f} s, lxml validate {theirs:.3f} s "
                f"(its parse {parsed:.3f} s): analyze / validate {ours / theirs:.2f}x"
            )


if __name__ == "__main__":
    main()
