"""Schema model benchmark.

Run: PYTHONPATH=build/<dir> python -P bench/bench_schema.py [document.docx]

Measures, each first-use figure in a fresh interpreter:
- the first element_type call (absolute, and minus the second call) and the
  process's RSS growth over it;
- the first reorder_children call (schema order: slot tables) and the RSS
  growth over it;
- facade_types() and facade_enums(), per call;
- element_type over every element of a ~5 MB document part;
- elements_of_type (one walk, types carried down) over the same part;
- reorder_children(deep=True) on the body of that part, with its paragraphs'
  element children reversed first.
Without an argument it builds a synthetic 5 MB part of varied paragraphs
(tables, runs with properties, hyperlinks, content controls, alternate
content); with a .docx path it uses that document's main part.
"""

import json
import statistics
import subprocess
import sys
import time
import zipfile
from pathlib import Path

CORPUS = Path(__file__).resolve().parents[1] / "data" / "corpus"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def rss_kib():
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def first_use():
    """Runs in a fresh interpreter: prints the first-use figures as JSON."""
    from quorvel import _core

    xml = _core.Xml(f'<w:document xmlns:w="{W}"><w:body><w:p/></w:body></w:document>'.encode())
    before = rss_kib()
    t0 = time.perf_counter()
    _core.element_type(xml, 0)
    t1 = time.perf_counter()
    _core.element_type(xml, 0)
    t2 = time.perf_counter()
    typed = rss_kib()
    _core.reorder_children(xml, 0, deep=True, strict=False)
    t3 = time.perf_counter()
    print(
        json.dumps(
            {
                "first_ms": (t1 - t0) * 1e3,
                "second_ms": (t2 - t1) * 1e3,
                "rss_kib": typed - before,
                "order_ms": (t3 - t2) * 1e3,
                "order_rss_kib": rss_kib() - typed,
            }
        )
    )


def document_bytes(argument):
    if argument:
        with zipfile.ZipFile(argument) as archive:
            return argument, archive.read("word/document.xml")
    mc = "http://schemas.openxmlformats.org/markup-compatibility/2006"
    blocks = [
        (
            '<w:p><w:pPr><w:pStyle w:val="Heading1"/><w:jc w:val="left"/></w:pPr>'
            '<w:r><w:rPr><w:b/><w:sz w:val="28"/></w:rPr><w:t>Heading</w:t></w:r></w:p>'
        ),
        (
            '<w:p><w:r><w:t xml:space="preserve">plain </w:t></w:r><w:hyperlink r:id="rId5"><w:r><w:t>link</w:t></w:r>'
            '</w:hyperlink><w:proofErr w:type="spellStart"/><w:r><w:rPr><w:i/></w:rPr><w:t>more</w:t></w:r></w:p>'
        ),
        (
            '<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid>'
            '<w:tr><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc>'
            "</w:tr></w:tbl>"
        ),
        (
            '<w:sdt><w:sdtPr><w:alias w:val="a"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>control</w:t></w:r></w:p>'
            "</w:sdtContent></w:sdt>"
        ),
        (
            '<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:t>c</w:t></mc:Choice>'
            "<mc:Fallback><w:t>f</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>"
        ),
    ]
    unit = "".join(blocks)
    body = unit * (5_000_000 // len(unit))
    head = (
        f'<w:document xmlns:w="{W}" xmlns:mc="{mc}" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>'
    )
    return "synthetic", f"{head}{body}<w:sectPr/></w:body></w:document>".encode()


def timed(fn, repeat=3):
    runs = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        runs.append(time.perf_counter() - t)
    return min(runs), statistics.median(runs)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--first-use":
        first_use()
        return
    figures = []
    for _ in range(5):
        out = subprocess.run(
            [sys.executable, "-P", __file__, "--first-use"],
            capture_output=True,
            text=True,
            check=True,
        )
        figures.append(json.loads(out.stdout))
    cost = [f["first_ms"] - f["second_ms"] for f in figures]
    first = [f["first_ms"] for f in figures]
    print(
        f"first element_type: median {statistics.median(first):.2f} ms (minus the second call: min "
        f"{min(cost):.2f} ms, median {statistics.median(cost):.2f} ms); "
        f"RSS growth median {statistics.median(f['rss_kib'] for f in figures) / 1024:.1f} MiB"
    )
    print(
        f"first reorder_children after it: median {statistics.median(f['order_ms'] for f in figures):.2f} ms; "
        f"RSS growth median {statistics.median(f['order_rss_kib'] for f in figures) / 1024:.1f} MiB"
    )

    from quorvel import _core

    for facade in (_core.facade_types, _core.facade_enums):
        best, median = timed(facade, repeat=7)
        print(f"{facade.__name__}(): {best * 1e3:.1f} ms (median {median * 1e3:.1f} ms) per call")

    name, data = document_bytes(sys.argv[1] if len(sys.argv) > 1 else None)
    xml = _core.Xml(data)
    ids = xml.element_ids()
    _core.element_type(xml, ids[0])  # data and index already built
    print(f"document: {name}, {len(data) / 1e6:.1f} MB, {len(ids)} elements")

    best, median = timed(lambda: [_core.element_type(xml, i) for i in ids])
    print(
        f"element_type over every element: {best * 1e3:.0f} ms (median {median * 1e3:.0f} ms), "
        f"{best / len(ids) * 1e9:.0f} ns per element"
    )
    best, median = timed(lambda: _core.elements_of_type(xml, "w:CT_P/w:p"))
    print(f"elements_of_type(w:CT_P/w:p): {best * 1e3:.0f} ms (median {median * 1e3:.0f} ms)")

    body = _core.elements_of_type(xml, "w:CT_Body/w:body")[0]
    paragraphs = _core.elements_of_type(xml, "w:CT_P/w:p")
    for p in paragraphs:
        kids = xml.element_children(p)
        for k in kids[-2::-1]:
            xml.move_node(k, p, xml.child_count(p))
    t = time.perf_counter()
    _core.reorder_children(xml, body, deep=True, strict=False)
    shuffled = time.perf_counter() - t
    best, median = timed(lambda: _core.reorder_children(xml, body, deep=True, strict=False))
    print(
        f"reorder_children(body, deep=True): {shuffled * 1e3:.0f} ms with {len(paragraphs)} paragraphs reversed; "
        f"{best * 1e3:.0f} ms (median {median * 1e3:.0f} ms) when already in order"
    )


if __name__ == "__main__":
    main()
