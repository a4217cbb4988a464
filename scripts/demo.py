"""Opens a real DOCX document with the built module and shows what it sees.

Usage: demo.py [path.docx]. Without a path it takes a document of the shared
corpus beside the checkout, or, failing that, one written by python-docx.
"""

import io
import sys
from pathlib import Path

import quorvel._core as core

CORPUS = Path(__file__).resolve().parents[1].parent / "shared" / "corpus"


def load_document():
    if len(sys.argv) > 1:
        path = Path(sys.argv[1])
        return path.name, path.read_bytes()
    sample = CORPUS / "word2013-all-features.docx"
    if sample.exists():
        return sample.name, sample.read_bytes()
    import docx  # python-docx, installed with the test requirements

    document = docx.Document()
    document.add_heading("A generated document", level=1)
    document.add_paragraph("Written by python-docx for the demo.")
    out = io.BytesIO()
    document.save(out)
    return "python-docx sample", out.getvalue()


def main():
    name, data = load_document()
    print(f"quorvel._core {core.__version__}: {name}, {len(data):,} bytes")

    package = core.Package(data)
    parts = package.part_names()
    print(f"{len(parts)} parts; main part {package.main_part!r}")
    for part, node in core.package_stories(package):
        uri, local = part.xml.qname(node)
        print(
            f"  story {part.uri} <{local}> node {node}: {len(part.xml.element_children(node))} children"
        )

    body_xml = package.xml(package.main_part)
    paragraphs = core.elements_of_type(body_xml, "w:CT_P/w:p")
    print(f"{len(paragraphs):,} paragraphs, {core.count_elements(body_xml):,} typed elements")

    untouched = package.bytes()
    print("untouched package comes back byte for byte:", untouched == data)

    # One edit: a comment at the start of the body, then write and re-open.
    body = body_xml.element_children(body_xml.root)[0]
    body_xml.insert_comment(body, 0, " edited by the quorvel demo ")
    edited = core.Package(package.bytes())
    print(
        "edited package re-opens; revision of the main part:",
        body_xml.revision,
        "| comment present:",
        b"edited by the quorvel demo" in edited.xml(edited.main_part).bytes(),
    )


if __name__ == "__main__":
    main()
