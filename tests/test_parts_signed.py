"""Signed packages are read-only: every document-part write is refused with
the signed-package message and the package comes back byte for byte."""

import pytest

import quorvel._core as core
from minidocx import CT, REL, W, build

SIGNATURE_CT = "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml"
STYLES = (
    f'<w:styles xmlns:w="{W}"><w:style w:type="paragraph" w:styleId="Normal"/></w:styles>'.encode()
)
NUMBERING = (
    f'<w:numbering xmlns:w="{W}"><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"/></w:abstractNum>'
    '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>'
).encode()
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x02\x00\x00\x00\x02\x08\x00\x00\x00\x00"


def signed():
    parts = {
        "/_xmlsignatures/sig1.xml": (SIGNATURE_CT, b"<s/>"),
        "/word/styles.xml": (CT + "styles+xml", STYLES),
        "/word/numbering.xml": (CT + "numbering+xml", NUMBERING),
    }
    rels = {
        "/word/document.xml": [
            ("rIdS", REL + "styles", "styles.xml"),
            ("rIdN", REL + "numbering", "numbering.xml"),
        ]
    }
    return build(parts=parts, rels=rels)


def paragraph(package):
    tree = package.xml("/word/document.xml")
    return tree, next(n for n in tree.element_ids() if tree.qname(n) == (W, "p"))


WRITES = {
    "core property": lambda p: core.NativeProperties(p).set("title", "x"),
    "setting": lambda p: core.NativeSettings(p).set("trackRevisions", True),
    "settings root": lambda p: core.NativeSettings(p).root,
    "style add": lambda p: core.style_add(p, "New", None, "paragraph", None, [], []),
    "style apply": lambda p: core.style_get(p, "Normal").apply(*paragraph(p)),
    "numbering add": lambda p: core.numbering_add(p, [core.Level()]),
    "numbering apply": lambda p: core.numbering_get(p, 1).apply(*paragraph(p)),
    "numbering restart": lambda p: core.numbering_get(p, 1).restart(2),
    "footnote create": lambda p: core.NativeFootnotes(p).create([]),
    "custom xml": lambda p: p.set_custom_xml("k", b"<x/>"),
    "image": lambda p: p.part("/word/document.xml").add_image(PNG),
}


@pytest.mark.parametrize("write", WRITES.values(), ids=WRITES.keys())
def test_writes_refused(write):
    data = signed()
    package = core.Package(data)
    with pytest.raises(ValueError, match="^Signed packages are read-only"):
        write(package)
    assert package.bytes() == data


def test_reads_still_work():
    package = core.Package(signed())
    assert [s.id for s in core.style_items(package)] == ["Normal"]
    assert [i.id for i in core.numbering_items(package)] == [1]
    assert core.NativeProperties(package).keys() == []
    assert core.NativeSettings(package).keys() == []
    assert core.NativeFootnotes(package).items() == []
