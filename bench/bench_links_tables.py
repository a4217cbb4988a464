"""Bookmarks, hyperlinks and tables against python-docx, measured in one run.

- listing: the name of every bookmark and the target of every hyperlink of
  the body, on the largest corpus documents, from the package bytes and on
  an opened document
  (python-docx has no bookmark API: its document element is searched with
  the lxml it is built on; hyperlinks through Paragraph.hyperlinks, which
  sees only those directly in body paragraphs, so it does less work);
- reading: every cell's text of a generated 200x20 table, from the bytes;
- inserting: 100 rows appended one at a time to that table, each filled
  with 20 strings;
- adding: 500 bookmarks, and 500 hyperlinks to distinct external targets,
  each around the formatted first run of a paragraph of a generated
  3,000-paragraph body (python-docx: the same markup written through its
  element layer, the run found through Document.paragraphs), open
  included and on an opened document; then 200 adds on a body and on one
  8 times longer, whose times should differ little; and 500 and 4,000
  hyperlinks to distinct targets on one 4,000-paragraph body, whose times
  should grow with the adds (8x).

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_links_tables.py
"""

import io
import sys
import time
from pathlib import Path

import quorvel._core as core

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import CORPUS, R, W, best_and_result, package_bytes

LARGEST = [
    "large-word2013-12mb-document-xml.docx",
    "large-word-appversion13-93-pages-smartart-toc.docx",
    "word2013-all-features.docx",
    "large-word2010-118-pages-mixed.docx",
]
ROWS, COLUMNS, INSERTED = 200, 20, 100
REPEAT = 5
ADDED = 500
FILLER = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()


def table_docx():
    grid = "".join('<w:gridCol w:w="400"/>' for _ in range(COLUMNS))
    rows = "".join(
        "<w:tr>"
        + "".join(f"<w:tc><w:p><w:r><w:t>r{r}c{c}</w:t></w:r></w:p></w:tc>" for c in range(COLUMNS))
        + "</w:tr>"
        for r in range(ROWS)
    )
    document = (
        f'<w:document xmlns:w="{W}"><w:body><w:tbl><w:tblPr/><w:tblGrid>{grid}</w:tblGrid>{rows}</w:tbl>'
        "<w:p/></w:body></w:document>"
    )
    return package_bytes(document)


def body_of(xml):
    return next(i for i in xml.element_children(xml.root) if tuple(xml.qname(i)) == (W, "body"))


# ---- listing ----


def quorvel_open(data):
    package = core.Package(data)
    xml = package.xml(package.main_part)
    return package, xml, body_of(xml)


def quorvel_list(opened):
    package, xml, body = opened
    story = core.NativeStory(xml, body)
    names = [b.name for b in core.NativeBookmarks(story).items()]
    targets = [h.target for h in core.NativeHyperlinks(package, story).items()]
    return len(names), len(targets)


def docx_open(data):
    import docx

    return docx.Document(io.BytesIO(data))


def docx_list(document):
    from docx.oxml.ns import qn

    names = [b.get(qn("w:name")) for b in document.element.body.iter(qn("w:bookmarkStart"))]
    targets = [h.address for p in document.paragraphs for h in p.hyperlinks]
    return len(names), len(targets)


# ---- tables ----


def quorvel_read(data):
    package = core.Package(data)
    xml = package.xml(package.main_part)
    tbl = next(i for i in xml.element_ids() if tuple(xml.qname(i)) == (W, "tbl"))
    table = core.Table(xml, tbl)
    return sum(
        len(core.NativeStory(xml, c).text) for i in range(len(table.rows)) for c in table.cells(i)
    )


def docx_read(data):
    import docx

    table = docx.Document(io.BytesIO(data)).tables[0]
    return sum(len(cell.text) for row in table.rows for cell in row.cells)


def values(k):
    return [f"n{k}c{c}" for c in range(COLUMNS)]


def quorvel_insert(data):
    package = core.Package(data)
    xml = package.xml(package.main_part)
    tbl = next(i for i in xml.element_ids() if tuple(xml.qname(i)) == (W, "tbl"))
    table = core.Table(xml, tbl)
    start = time.perf_counter()
    for k in range(INSERTED):
        table.insert_row(ROWS + k, values(k))
    elapsed = time.perf_counter() - start
    return elapsed, len(table.rows)


def docx_insert(data):
    import docx

    table = docx.Document(io.BytesIO(data)).tables[0]
    start = time.perf_counter()
    for k in range(INSERTED):
        row = table.add_row()
        for cell, value in zip(row.cells, values(k), strict=True):
            cell.text = value
    elapsed = time.perf_counter() - start
    return elapsed, len(table.rows)


# ---- bookmark and hyperlink adds ----


def prose_docx(paragraphs):
    """Paragraphs of a formatted run then a plain run, and the [start, end)
    of each formatted run's text in the body story."""
    body, spans, at = [], [], 0
    for i in range(paragraphs):
        head = f"Clause {i} "
        tail = " ".join(FILLER[(i + k) % len(FILLER)] for k in range(16))
        body.append(
            '<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">'
            f"{head}</w:t></w:r><w:r><w:t>{tail}</w:t></w:r></w:p>"
        )
        spans.append((at, at + len(head)))
        at += len(head) + len(tail) + 1
    document = (
        f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{"".join(body)}<w:sectPr/>'
        "</w:body></w:document>"
    )
    return package_bytes(document), spans


def spread(count, total):
    return [k * total // count for k in range(count)]


def quorvel_bookmarks(opened, spans, chosen):
    _, xml, body = opened
    story = core.NativeStory(xml, body)
    bookmarks = core.NativeBookmarks(story)
    for k in chosen:
        bookmarks.add(story.range(*spans[k]), f"clause_{k}")
    return len(chosen)


def quorvel_hyperlinks(opened, spans, chosen):
    package, xml, body = opened
    story = core.NativeStory(xml, body)
    links = core.NativeHyperlinks(package, story)
    for k in chosen:
        links.add(story.range(*spans[k]), f"https://example.com/clause/{k}")
    return len(chosen)


def docx_bookmarks(document, chosen):
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn

    paragraphs = document.paragraphs
    for n, k in enumerate(chosen):
        run = paragraphs[k]._p.r_lst[0]
        start, end = OxmlElement("w:bookmarkStart"), OxmlElement("w:bookmarkEnd")
        start.set(qn("w:id"), str(n))
        start.set(qn("w:name"), f"clause_{k}")
        end.set(qn("w:id"), str(n))
        run.addprevious(start)
        run.addnext(end)
    return len(chosen)


def docx_hyperlinks(document, chosen):
    from docx.opc.constants import RELATIONSHIP_TYPE
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn

    paragraphs = document.paragraphs
    for k in chosen:
        run = paragraphs[k]._p.r_lst[0]
        rid = document.part.relate_to(
            f"https://example.com/clause/{k}", RELATIONSHIP_TYPE.HYPERLINK, is_external=True
        )
        link = OxmlElement("w:hyperlink")
        link.set(qn("r:id"), rid)
        run.addprevious(link)
        link.append(run)
    return len(chosen)


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def adds():
    data, spans = prose_docx(3000)
    chosen = spread(ADDED, len(spans))
    cases = [
        ("bookmarks", quorvel_bookmarks, docx_bookmarks),
        ("hyperlinks", quorvel_hyperlinks, docx_hyperlinks),
    ]
    for label, ours_add, theirs_add in cases:
        ours = min(
            timed(lambda: ours_add(quorvel_open(data), spans, chosen)) for _ in range(REPEAT)
        )
        theirs = min(timed(lambda: theirs_add(docx_open(data), chosen)) for _ in range(REPEAT))
        report(f"open and add {ADDED} {label} (3,000 paragraphs)", ours, theirs)
        ours = min(timed_opened(lambda o: ours_add(o, spans, chosen), quorvel_open, data))
        theirs = min(timed_opened(lambda d: theirs_add(d, chosen), docx_open, data))
        report(f"add {ADDED} {label} (opened)", ours, theirs)
    for label, ours_add, _ in cases:
        times = []
        for paragraphs in (600, 4800):
            data, spans = prose_docx(paragraphs)
            chosen = spread(200, paragraphs)
            times.append(
                min(timed_opened(lambda o: ours_add(o, spans, chosen), quorvel_open, data))
            )
        print(
            f"add 200 {label} on 600 and 4,800 paragraphs (opened): "
            f"{times[0] * 1000:7.2f} ms  {times[1] * 1000:7.2f} ms  growth {times[1] / times[0]:4.1f}x"
        )
    data, spans = prose_docx(4000)
    times = []
    for count in (500, 4000):
        chosen = spread(count, len(spans))
        times.append(
            min(timed_opened(lambda o: quorvel_hyperlinks(o, spans, chosen), quorvel_open, data))
        )
    print(
        "add 500 and 4,000 hyperlinks, distinct targets, 4,000 paragraphs (opened): "
        f"{times[0] * 1000:7.2f} ms  {times[1] * 1000:7.2f} ms  growth {times[1] / times[0]:4.1f}x"
    )


def timed_opened(call, opener, data):
    """Times of `call` on a freshly opened document, opening not timed."""
    out = []
    for _ in range(REPEAT):
        opened = opener(data)
        out.append(timed(lambda opened=opened: call(opened)))
    return out


def report(name, ours, theirs):
    print(
        f"{name:<58} quorvel {ours * 1000:9.2f} ms  python-docx {theirs * 1000:9.2f} ms  "
        f"ratio {theirs / ours:6.2f}x"
    )


def main():
    try:
        import docx  # noqa: F401
    except ImportError:
        print("python-docx is not installed")
        return
    for name in LARGEST:
        path = CORPUS / name
        if not path.exists():
            continue
        data = path.read_bytes()
        ours, counted = best_and_result(lambda data=data: quorvel_list(quorvel_open(data)), REPEAT)
        theirs, _ = best_and_result(lambda data=data: docx_list(docx_open(data)), REPEAT)
        label = f"{counted[0]} bookmarks, {counted[1]} hyperlinks of {name[:22]}"
        report(f"open and list {label}", ours, theirs)
        opened, document = quorvel_open(data), docx_open(data)
        ours, _ = best_and_result(lambda: quorvel_list(opened), REPEAT)
        theirs, _ = best_and_result(lambda: docx_list(document), REPEAT)
        report(f"list (opened) {label}", ours, theirs)
    data = table_docx()
    ours, a = best_and_result(lambda: quorvel_read(data), REPEAT)
    theirs, b = best_and_result(lambda: docx_read(data), REPEAT)
    assert a == b, (a, b)
    report(f"read every cell of a {ROWS}x{COLUMNS} table", ours, theirs)
    ours = min(quorvel_insert(data)[0] for _ in range(3))
    theirs = min(docx_insert(data)[0] for _ in range(3))
    report(f"insert {INSERTED} rows one at a time ({COLUMNS} strings each)", ours, theirs)
    adds()


if __name__ == "__main__":
    main()
