"""Package open/edit/write speed against python-docx and a plain zipfile
rewrite, on a generated ~20 MB document and on a small one.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_package.py
"""

import io
import os
import random
import statistics
import time
import zipfile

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
    run = [c for c in xml.element_children(paragraph) if xml.qname(c)[1] == "r"][0]
    return [c for c in xml.element_children(run) if xml.qname(c)[1] == "t"][0]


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


def main():
    large, large_xml = generate(paragraphs=60000, images=6, image_size=3_000_000)
    small, small_xml = generate(paragraphs=40, images=1, image_size=20_000)
    run("large", large, large_xml, repeat=5)
    run("small", small, small_xml, repeat=50)


if __name__ == "__main__":
    main()
