"""Accepting and rejecting every tracked change, and listing them, on a
generated document with 10,000 tracked changes (500 paragraphs, each with
ten insertions and ten deletions), against docx-revisions (accept_all,
reject_all, and its per-paragraph insertion and deletion lists) and a plain
lxml script that unwraps w:ins and drops w:del (the usual workaround; for
reject-all the reverse, with w:delText renamed back to w:t).

Each operation is timed on an already parsed tree (parsing and saving are
not part of it), best of several rounds on fresh copies, and the document's
text after accept-all is compared across all three.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_revisions.py
"""

import io
import statistics
import sys
import time
from pathlib import Path

from lxml import etree

import quorvel._core as core

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import W, package_bytes

Q = "{" + W + "}"
MARK = 'w:author="Bench" w:date="2024-01-01T00:00:00Z"'
PARAGRAPHS = 500
PAIRS = 10  # one insertion and one deletion each
ROUNDS = 9


def document_xml():
    body, n = [], 0
    for p in range(PARAGRAPHS):
        runs = []
        for k in range(PAIRS):
            runs.append(
                f'<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">keep {p}.{k} </w:t></w:r>'
            )
            runs.append(
                f'<w:ins w:id="{n}" {MARK}><w:r><w:t xml:space="preserve">new{k} </w:t></w:r></w:ins>'
            )
            runs.append(
                f'<w:del w:id="{n + 1}" {MARK}><w:r><w:delText xml:space="preserve">old{k} </w:delText></w:r></w:del>'
            )
            n += 2
        body.append("<w:p>" + "".join(runs) + "</w:p>")
    return (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{W}"><w:body>'
        + "".join(body)
        + "<w:sectPr/></w:body></w:document>"
    ).encode()


def best(prepare, operation):
    """Best and median seconds of `operation(prepared)` over fresh inputs."""
    times = []
    for _ in range(ROUNDS):
        prepared = prepare()
        start = time.perf_counter()
        operation(prepared)
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


# ---- quorvel


def ours_prepare(document):
    def prepare():
        xml = core.Xml(document)
        return core.NativeStory(xml, xml.element_children(xml.root)[0])

    return prepare


def ours_text(story):
    return story.text.replace("\n", "")


# ---- lxml workaround


def lxml_accept(tree):
    for element in list(tree.iter(Q + "del")):
        element.getparent().remove(element)
    for element in list(tree.iter(Q + "ins")):
        parent = element.getparent()
        index = parent.index(element)
        for offset, child in enumerate(list(element)):
            parent.insert(index + offset, child)
        parent.remove(element)


def lxml_reject(tree):
    for element in list(tree.iter(Q + "ins")):
        element.getparent().remove(element)
    for element in list(tree.iter(Q + "del")):
        for text in element.iter(Q + "delText"):
            text.tag = Q + "t"
        parent = element.getparent()
        index = parent.index(element)
        for offset, child in enumerate(list(element)):
            parent.insert(index + offset, child)
        parent.remove(element)


def lxml_list(tree):
    return list(tree.iter(Q + "ins", Q + "del"))


def lxml_text(tree):
    return "".join("".join(p.itertext()) for p in tree.iter(Q + "p"))


def main():
    document = document_xml()
    package = package_bytes(document)
    print(
        f"document: {PARAGRAPHS} paragraphs, {2 * PARAGRAPHS * PAIRS} tracked changes, "
        f"{len(document) / 1e6:.1f} MB of XML"
    )
    results = {}

    prepare = ours_prepare(document)
    assert len(core.revision_ids(prepare())) == 2 * PARAGRAPHS * PAIRS
    results[("accept-all", "quorvel")] = best(prepare, lambda s: core.revisions_apply(s, True))
    results[("reject-all", "quorvel")] = best(prepare, lambda s: core.revisions_apply(s, False))
    results[("list", "quorvel")] = best(prepare, core.revision_ids)
    story = prepare()
    core.revisions_apply(story, True)
    accepted = ours_text(story)

    def lxml_prepare():
        return etree.fromstring(document)

    results[("accept-all", "lxml script")] = best(lxml_prepare, lxml_accept)
    results[("reject-all", "lxml script")] = best(lxml_prepare, lxml_reject)
    results[("list", "lxml script")] = best(lxml_prepare, lxml_list)
    tree = lxml_prepare()
    lxml_accept(tree)
    assert lxml_text(tree) == accepted, "lxml script and quorvel disagree after accept-all"

    try:
        from docx_revisions import RevisionDocument
    except ImportError:
        print("docx-revisions not installed; skipped")
    else:

        def peer_prepare():
            return RevisionDocument(io.BytesIO(package))

        def peer_list(rdoc):
            return [change for p in rdoc.paragraphs for change in (*p.insertions, *p.deletions)]

        results[("accept-all", "docx-revisions")] = best(peer_prepare, lambda d: d.accept_all())
        results[("reject-all", "docx-revisions")] = best(peer_prepare, lambda d: d.reject_all())
        results[("list", "docx-revisions")] = best(peer_prepare, peer_list)
        assert len(peer_list(peer_prepare())) == 2 * PARAGRAPHS * PAIRS
        rdoc = peer_prepare()
        rdoc.accept_all()
        text = "".join(p.text for p in rdoc.document.paragraphs)
        assert text == accepted, "docx-revisions and quorvel disagree after accept-all"

    for operation in ("accept-all", "reject-all", "list"):
        ours = results[(operation, "quorvel")][0]
        print(f"\n{operation}:")
        for (op, who), (low, median) in results.items():
            if op != operation:
                continue
            ratio = "" if who == "quorvel" else f"  quorvel is {low / ours:.1f}x faster"
            print(f"  {who:15s} best {low * 1e3:8.2f} ms  median {median * 1e3:8.2f} ms{ratio}")


if __name__ == "__main__":
    main()
