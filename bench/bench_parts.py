"""Document parts against python-docx, on the same documents: listing
styles, applying a paragraph style to 1,000 paragraphs, reading and writing
core properties, and adding 100 images. Every task starts from the
document's bytes and, when it writes, ends with the saved bytes, so both
sides pay for opening and saving.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_parts.py
"""

import io
import statistics
import sys
import time
from pathlib import Path

import docx

import quorvel._core as core

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import W, png

REPEATS = 7


def document(paragraphs):
    source = docx.Document()
    for i in range(paragraphs):
        source.add_paragraph(f"Paragraph {i} with some words in it.")
    source.core_properties.title = "Benchmark"
    source.core_properties.author = "Someone"
    buffer = io.BytesIO()
    source.save(buffer)
    return buffer.getvalue()


def median_time(task, data):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        task(data)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def save_docx(document_):
    out = io.BytesIO()
    document_.save(out)
    return out.getvalue()


# ---- styles ----


def docx_list_styles(data):
    return [(s.style_id, s.type, s.name) for s in docx.Document(io.BytesIO(data)).styles]


def core_list_styles(data):
    return [(s.id, s.kind, s.name) for s in core.style_items(core.Package(data))]


def docx_apply_style(data):
    d = docx.Document(io.BytesIO(data))
    style = d.styles["Heading 1"]
    for p in d.paragraphs:
        p.style = style
    return save_docx(d)


def core_apply_style(data):
    package = core.Package(data)
    style = core.style_get(package, "Heading1")
    tree = package.xml(package.main_part)
    for node in tree.element_ids():
        if tree.qname(node) == (W, "p"):
            style.apply(tree, node)
    return package.bytes()


# ---- core properties ----

NAMES = ["title", "subject", "keywords", "category", "revision"]


def docx_properties(data):
    d = docx.Document(io.BytesIO(data))
    cp = d.core_properties
    read = (cp.title, cp.author, cp.created, cp.last_modified_by, cp.revision)
    cp.title, cp.subject, cp.keywords, cp.category, cp.revision = "T", "S", "K", "C", 2
    return read, save_docx(d)


def core_properties(data):
    package = core.Package(data)
    props = core.NativeProperties(package)
    read = [props.get(name) for name in props.keys()]
    for name, value in zip(NAMES, ["T", "S", "K", "C", "2"], strict=True):
        props.set(name, value)
    return read, package.bytes()


# ---- images ----

IMAGES = [png(8 + i % 10, 8 + i // 10) for i in range(100)]


def docx_images(data):
    d = docx.Document(io.BytesIO(data))
    for image in IMAGES:
        d.add_picture(io.BytesIO(image))
    return save_docx(d)


def core_images(data):
    package = core.Package(data)
    part = package.part(package.main_part)
    tree = package.xml(package.main_part)
    body = next(n for n in tree.element_ids() if tree.qname(n) == (W, "body"))
    index = tree.child_count(body) - 1  # before the section properties
    for image in IMAGES:
        drawing = part.add_image(image).bytes()
        tree.insert_xml(body, index, b"<w:p><w:r>" + drawing + b"</w:r></w:p>")
        index += 1
    return package.bytes()


TASKS = [
    ("list styles", docx_list_styles, core_list_styles, 10),
    ("apply a style to 1,000 paragraphs", docx_apply_style, core_apply_style, 1000),
    ("read and write core properties", docx_properties, core_properties, 10),
    ("add 100 images", docx_images, core_images, 10),
]


def check(data):
    """Both sides agree on what they produce (else the timings mean nothing)."""
    assert sorted(s[0] for s in docx_list_styles(data)) == sorted(
        s[0] for s in core_list_styles(data)
    )
    styled = docx.Document(io.BytesIO(core_apply_style(data)))
    assert {p.style.style_id for p in styled.paragraphs} == {"Heading1"}
    _, written = core_properties(data)
    assert docx.Document(io.BytesIO(written)).core_properties.keywords == "K"
    assert len(docx.Document(io.BytesIO(core_images(data))).inline_shapes) == 100


def main():
    print(
        f"python {sys.version.split()[0]}, python-docx {docx.__version__ if hasattr(docx, '__version__') else '?'}"
    )
    print(f"{'task':40} {'python-docx':>12} {'quorvel':>10} {'ratio':>7}")
    for label, peer, ours, paragraphs in TASKS:
        data = document(paragraphs)
        check(data)
        theirs, mine = median_time(peer, data), median_time(ours, data)
        print(f"{label:40} {theirs * 1000:10.2f}ms {mine * 1000:8.2f}ms {theirs / mine:6.1f}x")


if __name__ == "__main__":
    main()
