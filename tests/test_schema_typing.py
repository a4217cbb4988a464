"""Element typing and its Python functions."""

import pytest

from helpers import NS, find, lexical
from quorvel import _core


def tree(body):
    return _core.Xml(f"<w:document {NS}><w:body>{body}</w:body></w:document>".encode())


def types(xml):
    return {lexical(xml, i): _core.element_type(xml, i) for i in xml.element_ids()}


@pytest.mark.parametrize(
    "body, qname, expected",
    [
        ("<w:p/>", "w:p", "w:CT_P/w:p"),
        (
            "<mc:AlternateContent><mc:Choice Requires='x'><w:p/></mc:Choice></mc:AlternateContent>",
            "w:p",
            "w:CT_P/w:p",
        ),
        (
            "<mc:AlternateContent><mc:Choice Requires='x'><w:p/></mc:Choice></mc:AlternateContent>",
            "mc:Choice",
            None,
        ),
        (
            "<mc:AlternateContent><mc:Fallback><w:sdt/></mc:Fallback></mc:AlternateContent>",
            "w:sdt",
            "w:CT_SdtBlock/w:sdt",
        ),
        ("<w:sdt/>", "w:sdt", "w:CT_SdtBlock/w:sdt"),
        ("<w:p><w:sdt/></w:p>", "w:sdt", "w:CT_SdtRun/w:sdt"),
        ("<x:unknown><w:p/></x:unknown>", "w:p", "w:CT_P/w:p"),
        ("<x:unknown><w:sdt/></x:unknown>", "w:sdt", None),
        ("<x:unknown/>", "x:unknown", None),
        ("<w:p><w:r><w:t/></w:r></w:p>", "w:t", "w:CT_Text/w:t"),
    ],
)
def test_element_type(body, qname, expected):
    xml = tree(body)
    (node,) = find(xml, qname)
    assert _core.element_type(xml, node) == expected


def test_element_type_refusals():
    xml = _core.Xml(f"<w:p {NS}>text<w:r/></w:p>".encode())
    text = xml.children(xml.element_ids()[0])[0]
    with pytest.raises(ValueError, match="^Expected an XML element$"):
        _core.element_type(xml, text)
    run = find(xml, "w:r")[0]
    xml.delete(run)
    with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
        _core.element_type(xml, run)
    with pytest.raises(ReferenceError):
        _core.element_type(xml, 10_000)
    with pytest.raises(OverflowError):
        _core.element_type(xml, -1)
    with pytest.raises(TypeError, match="xml"):
        _core.element_type(b"<a/>", 0)


def test_check_element_type():
    xml = tree("<w:p/><x:unknown/>")
    (p,) = find(xml, "w:p")
    (unknown,) = find(xml, "x:unknown")
    assert _core.check_element_type(xml, p, "w:CT_P/w:p") is None
    assert _core.check_element_type(xml, unknown, None) is None
    for node, expected in [(p, None), (p, "w:CT_R/w:r"), (unknown, "w:CT_P/w:p")]:
        with pytest.raises(
            ReferenceError, match="^XML element type changed; reacquire its typed view$"
        ):
            _core.check_element_type(xml, node, expected)


def test_child_of_type():
    xml = tree("text<w:p/> more ")
    (body,) = find(xml, "w:body")
    (p,) = find(xml, "w:p")
    assert _core.child_of_type(xml, body, None) == p
    assert _core.child_of_type(xml, body, "w:CT_P/w:p") == p
    assert _core.child_of_type(xml, body, "w:CT_Tbl/w:tbl") is None
    xml = tree("<w:p/><w:tbl/><w:p/>")
    (body,) = find(xml, "w:body")
    with pytest.raises(ValueError, match="^Multiple Element children$"):
        _core.child_of_type(xml, body, None)
    with pytest.raises(ValueError, match="^Multiple w:CT_P/w:p children$"):
        _core.child_of_type(xml, body, "w:CT_P/w:p")
    assert _core.child_of_type(xml, body, "w:CT_Tbl/w:tbl") == find(xml, "w:tbl")[0]
    with pytest.raises(ReferenceError):
        _core.child_of_type(xml, 999, None)


def test_count_and_elements_of_type():
    xml = tree(
        "<w:p><w:r/></w:p><mc:AlternateContent><mc:Choice><w:p/></mc:Choice></mc:AlternateContent>"
    )
    all_ids = _core.elements_of_type(xml)
    assert all_ids == xml.element_ids()
    assert all_ids[0] == find(xml, "w:document")[0]
    assert _core.count_elements(xml) == len(all_ids) == 7
    paragraphs = _core.elements_of_type(xml, "w:CT_P/w:p")
    assert paragraphs == find(xml, "w:p")
    assert _core.count_elements(xml, "w:CT_P/w:p") == 2
    assert _core.count_elements(xml, "nonsense") == 0
    body = find(xml, "w:body")[0]
    below = _core.elements_of_type(xml, root=body)
    assert body not in below and below == all_ids[2:]
    assert _core.elements_of_type(xml, "w:CT_P/w:p", root=paragraphs[0]) == []
    text = xml.insert_text(body, 0, "t")
    assert _core.elements_of_type(xml, root=text) == []
    with pytest.raises(ReferenceError):
        _core.elements_of_type(xml, root=12345)


def test_elements_of_type_matches_element_type_on_every_element():
    xml = tree(
        "<w:p><w:r><w:t>a</w:t></w:r><w:sdt><w:sdtContent><w:r/></w:sdtContent></w:sdt></w:p>"
        "<w:sdt><w:sdtContent><w:p/></w:sdtContent></w:sdt><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
    )
    by_walk = {}
    for type_id in {_core.element_type(xml, i) for i in xml.element_ids()} - {None}:
        for node in _core.elements_of_type(xml, type_id):
            by_walk[node] = type_id
    assert by_walk == {i: _core.element_type(xml, i) for i in xml.element_ids()}
