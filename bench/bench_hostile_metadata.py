"""Hostile metadata: operations whose cost must stay linear in the size of
the package's relationship and content-types parts.

- adding a relationship to a source whose relationships already use
  rId1..rIdN (the search for a free id);
- the relationship walk of package_stories over many parts whose class is
  decided by their content type (one read of the content types per walk).

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_hostile_metadata.py
"""

import io
import time
import zipfile

import quorvel._core as core

REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
MAIN_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"
RELS_CT = "application/vnd.openxmlformats-package.relationships+xml"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def rels_xml(records):
    body = "".join(
        f'<Relationship Id="{i}" Type="{t}" Target="{target}"/>' for i, t, target in records
    )
    return f'<Relationships xmlns="{RELS_NS}">{body}</Relationships>'


def package(doc_rels, parts, overrides):
    types = (
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        f'<Default Extension="rels" ContentType="{RELS_CT}"/>'
        f'<Override PartName="/word/document.xml" ContentType="{MAIN_CT}"/>'
        + "".join(f'<Override PartName="{n}" ContentType="{ct}"/>' for n, ct in overrides)
        + "</Types>"
    )
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", rels_xml([("rId1", REL + "officeDocument", "word/document.xml")]))
        z.writestr("word/document.xml", f'<w:document xmlns:w="{W}"><w:body/></w:document>')
        z.writestr("word/_rels/document.xml.rels", rels_xml(doc_rels))
        for name, data in parts:
            z.writestr(name, data)
    return core.Package(out.getvalue())


def timed(label, call):
    start = time.perf_counter()
    call()
    print(f"{label}: {time.perf_counter() - start:.3f} s")


def main():
    for n in (10_000, 40_000):
        p = package(
            [(f"rId{i}", "t:x", "a.xml") for i in range(1, n + 1)], [("word/a.xml", "<a/>")], []
        )
        timed(
            f"add_relationship with {n} ids in use",
            lambda: p.add_relationship("/word/document.xml", "t:x", "a.xml"),
        )
    for n in (1_000, 4_000):
        names = [f"word/p{i}.bin" for i in range(n)]
        p = package(
            [
                (f"rId{i}", "http://example.com/rel/custom", name.split("/")[1])
                for i, name in enumerate(names)
            ],
            [(name, b"x") for name in names],
            [("/" + name, "application/octet-stream") for name in names],
        )
        timed(
            f"package_stories over {n} parts classified by content type",
            lambda: core.package_stories(p),
        )


if __name__ == "__main__":
    main()
