"""WordprocessingML element helpers: W elements by namespace not prefix,
unique children, adjacency, story membership, and the mutating helpers
that leave the tree untouched when nothing changes or an edit is refused."""

import pytest

from quorvel._core import Xml
from text_helpers import W, body, ids, probe

P = probe()
STRICT = "http://purl.oclc.org/ooxml/wordprocessingml/main"


def test_w_element_is_namespace_not_prefix():
    data = (f'<x:body xmlns:x="{W}" xmlns:s="{STRICT}"><x:p/><s:p/><p/></x:body>').encode()
    assert P.name(data, 0) == "body"
    assert P.name(data, 1) == "p"
    assert P.name(data, 2) is None
    assert P.name(data, 3) is None
    assert P.name(data, 99) is None


def test_unique_child_and_first_child():
    data = body("<w:p><w:pPr/><w:pPr/><w:r/></w:p>")
    xml = Xml(data)
    p = ids(xml, "w:p")[0]
    first = ids(xml, "w:pPr")[0]
    assert P.child(data, p, "pPr") == first
    with pytest.raises(ValueError, match="^Multiple pPr elements$"):
        P.child(data, p, "pPr", True)
    assert P.child(data, p, "r", True) == ids(xml, "w:r")[0]
    assert P.child(data, p, "sectPr", True) is None
    assert P.children(data, p, "pPr") == ids(xml, "w:pPr")
    with pytest.raises(ReferenceError):
        P.child(data, 999, "pPr", True)


def test_adjacent():
    data = body("<w:p/> <!--c--> <w:p/><w:bookmarkStart/><w:p/>")
    xml = Xml(data)
    a, b, c = ids(xml, "w:p")
    assert P.adjacent(data, a, b)
    assert not P.adjacent(data, b, c)
    assert not P.adjacent(data, b, a)
    assert not P.adjacent(data, a, a)
    with pytest.raises(ReferenceError):
        P.adjacent(data, a, 999)


def test_inside_and_text_of():
    data = body("<w:p><w:r><w:t>a<!--x-->b</w:t></w:r></w:p>")
    xml = Xml(data)
    t = ids(xml, "w:t")[0]
    P.inside(data, 0, t)
    P.inside(data, 0, 0)
    with pytest.raises(ValueError, match="^Target is outside this story$"):
        P.inside(data, t, 0)
    assert P.text_of(data, t) == "ab"
    assert P.text_of(data, 999) == ""


@pytest.mark.parametrize(
    "local, expected",
    [
        ("bookmarkStart", True),
        ("annotationRef", True),
        ("commentReference", True),
        ("p", False),
        ("proofErr", False),
    ],
)
def test_marker(local, expected):
    assert P.marker(local) is expected


def test_set_word_attribute_same_value_does_not_touch_tree():
    data = body('<w:p><w:pStyle w:val="A"/></w:p>')
    style = ids(Xml(data), "w:pStyle")[0]
    _, out, revision = P.element_edit(data, "set_word_attribute", style, "val", "A")
    assert (out, revision) == (data, 0)
    _, out, revision = P.element_edit(data, "set_word_attribute", style, "val", "B")
    assert revision == 1 and b'w:val="B"' in out


def test_ensure_returns_existing_or_places_in_schema_order():
    data = body("<w:p><w:pPr><w:jc/></w:pPr></w:p>")
    ppr = ids(Xml(data), "w:pPr")[0]
    jc = ids(Xml(data), "w:jc")[0]
    assert P.element_edit(data, "ensure", ppr, "jc")[:3:2] == (jc, 0)
    _, out, revision = P.element_edit(data, "set_value", ppr, "pStyle", "Title")
    assert revision == 1
    assert b'<w:pPr><w:pStyle w:val="Title"/><w:jc/></w:pPr>' in out
    twice = body("<w:p><w:pPr><w:jc/><w:jc/></w:pPr></w:p>")
    with pytest.raises(ValueError, match="^Multiple jc elements$"):
        P.element_edit(twice, "ensure", ids(Xml(twice), "w:pPr")[0], "jc")


def test_append_value_refuses_before_adding():
    data = body("<w:p/>")
    made, out, revision = P.element_edit(data, "append_value", 1, "pStyle", "x")
    assert out.endswith(b'<w:p><w:pStyle w:val="x"/></w:p></w:body>') and revision == 1
    with pytest.raises(ValueError, match="^Illegal XML character$"):
        P.element_edit(data, "append_value", 1, "pStyle", "a\x01")
    made, out, revision = P.element_edit(data, "append", 1, "r")
    assert made == 2 and out.endswith(b"<w:p><w:r/></w:p></w:body>")


def test_part_xml_finds_or_creates_the_declared_part():
    import minidocx

    data = minidocx.build()
    assert P.part_xml(data, "StyleDefinitionsPart", False) is None
    assert P.part_xml(data, "StyleDefinitionsPart", True) == "styles"
    assert P.part_xml(data, "NumberingDefinitionsPart", True) == "numbering"


def test_set_value_refuses_a_bad_value_before_placing_the_child():
    data = body("<w:p><w:pPr><w:jc/></w:pPr></w:p>")
    ppr = ids(Xml(data), "w:pPr")[0]
    assert P.element_edit(data, "set_value", ppr, "pStyle", "\x02", True) == (
        "Illegal XML character",
        data,
        0,
    )
    big = "&" * (1 << 18)
    assert P.element_edit(data, "set_word_attribute", ppr, "x", big, True) == (
        "XML attribute exceeds the 1 MiB limit",
        data,
        0,
    )
    assert P.element_edit(data, "append_value", ppr, "x", big, True) == (
        "XML attribute exceeds the 1 MiB limit",
        data,
        0,
    )


def test_ensure_in_a_full_tree_neither_reorders_nor_adds():
    inner = body('<w:p><w:pPr><w:jc w:val="left"/><w:pStyle w:val="A"/></w:pPr></w:p>')
    used = len(Xml(inner).element_ids())
    data = inner + b"<!---->" * (1_000_000 - used)
    ppr = ids(Xml(inner), "w:pPr")[0]
    assert P.element_edit(data, "ensure", ppr, "spacing", None, True) == (
        "XML exceeds the one-million allocated-node limit",
        data,
        0,
    )
