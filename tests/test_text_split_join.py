"""split and join_pair: where the cut falls, what each paragraph keeps, the
refusals (each leaving the tree's bytes and revision as they were), and the
node limit reached half way."""

import pytest

from helpers import filled, unchanged
from quorvel._core import Xml, join_pair, split
from text_helpers import W14, W, body, ids, para, run, texts


def test_split_inside_a_run():
    xml = Xml(body(para('<w:pPr><w:jc w:val="center"/></w:pPr>' + run("Hello world"))))
    p = ids(xml, "w:p")[0]
    made, kept = split(xml, p, 5)
    assert kept == p and ids(xml, "w:p") == [made, p]
    assert texts(xml) == ["Hello", " world"]
    assert xml.bytes().count(b'<w:jc w:val="center"/>') == 2


@pytest.mark.parametrize("offset, expected", [(0, ["", "ab"]), (2, ["ab", ""])])
def test_split_at_the_edges(offset, expected):
    xml = Xml(body(para("<w:pPr/>" + run("ab"))))
    split(xml, ids(xml, "w:p")[0], offset)
    assert texts(xml) == expected
    assert xml.bytes().count(b"<w:pPr/>") == 2


def test_split_drops_paragraph_identifiers_from_the_new_paragraph():
    xml = Xml(body(para(run("ab"), ' w14:paraId="0A0B0C0D" w14:textId="77777777" w:rsidR="00AA"')))
    p = ids(xml, "w:p")[0]
    made, _ = split(xml, p, 1)
    assert xml.attribute(made, W14, "paraId") is None and xml.attribute(made, W14, "textId") is None
    assert xml.attribute(p, W14, "paraId") == "0A0B0C0D"
    assert xml.attribute(made, W, "rsidR") == xml.attribute(p, W, "rsidR") == "00AA"


def test_caret_before_a_bookmark_start_leaves_it_with_the_second_paragraph():
    xml = Xml(body(para(run("ab") + '<w:bookmarkStart w:id="1" w:name="m"/>' + run("cd"))))
    p = ids(xml, "w:p")[0]
    split(xml, p, 2)
    assert ids(xml, "w:bookmarkStart")[0] in xml.element_children(p)


@pytest.mark.parametrize(
    "inner, offset, error, message",
    [
        (
            "<w:pPr><w:sectPr/></w:pPr>" + run("ab"),
            1,
            NotImplementedError,
            "^Editing section-break paragraphs is unsupported$",
        ),
        (
            '<w:pPr><w:rPr><w:ins w:id="1"/></w:rPr></w:pPr>' + run("ab"),
            1,
            NotImplementedError,
            "^Paragraph edits cannot discard existing property/boundary revisions$",
        ),
        (
            '<w:pPr><w:rPr><w:ins w:id="1"/><w:del w:id="2"/></w:rPr></w:pPr>',
            0,
            NotImplementedError,
            "^Paragraph edits cannot discard existing property/boundary revisions$",
        ),
        (run("ab"), 3, ValueError, "^Range positions are outside the story$"),
        (
            "<w:hyperlink>" + run("ab") + "</w:hyperlink>",
            1,
            NotImplementedError,
            "^Range touches a revision, hyperlink or opaque XML boundary$",
        ),
        (
            "<w:ins>" + run("ab") + "</w:ins>",
            1,
            NotImplementedError,
            "^Range touches a revision, hyperlink or opaque XML boundary$",
        ),
        (
            '<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
            + run("xy")
            + '<w:r><w:fldChar w:fldCharType="separate"/></w:r>'
            + run("1")
            + '<w:r><w:fldChar w:fldCharType="end"/></w:r>',
            1,
            NotImplementedError,
            "^Range crosses a field boundary$",
        ),
        (
            run("a") + "<w:sdt><w:sdtContent>" + run("b") + "</w:sdtContent></w:sdt>",
            1,
            NotImplementedError,
            "^Content controls, textboxes and moves are unsupported$",
        ),
        ("<w:pPr/><w:pPr/>" + run("ab"), 1, ValueError, "^Multiple pPr elements$"),
    ],
)
def test_split_refusals_change_nothing(inner, offset, error, message):
    xml = Xml(body(para(inner)))
    unchanged(xml, lambda: split(xml, ids(xml, "w:p")[0], offset), error, message)


def test_split_refusals_of_paragraph_and_container():
    xml = Xml(
        body(
            "<w:sdt><w:sdtContent>" + para(run("ab")) + "</w:sdtContent></w:sdt>" + para(run("cd"))
        )
    )
    inner, outer = ids(xml, "w:p")
    unchanged(
        xml,
        lambda: split(xml, inner, 1),
        NotImplementedError,
        "^Paragraph edits require one ordinary immediate container$",
    )
    unchanged(
        xml,
        lambda: split(xml, ids(xml, "w:r")[0], 1),
        ValueError,
        "^Expected a paragraph in a Word container$",
    )
    unchanged(
        xml, lambda: split(xml, 10_000, 1), ValueError, "^Expected a paragraph in a Word container$"
    )
    with pytest.raises(TypeError, match="offset"):
        split(xml, outer, "1")
    with pytest.raises(TypeError, match="xml"):
        split(b"", outer, 1)


def test_join_pair():
    xml = Xml(
        body(
            para('<w:pPr><w:jc w:val="left"/></w:pPr>' + run("ab"))
            + "<!--between-->"
            + para('<w:pPr><w:jc w:val="right"/></w:pPr>' + run("cd"))
        )
    )
    a, b = ids(xml, "w:p")
    assert join_pair(xml, a, b) == b
    assert ids(xml, "w:p") == [b]
    assert texts(xml) == ["abcd"]
    assert b'w:val="left"' not in xml.bytes()
    with pytest.raises(ReferenceError):
        xml.qname(a)


def test_join_without_properties_puts_content_first():
    xml = Xml(body(para(run("ab")) + para(run("cd"))))
    a, b = ids(xml, "w:p")
    join_pair(xml, a, b)
    assert xml.element_children(b)[0] == ids(xml, "w:r")[0] and texts(xml) == ["abcd"]


def test_join_refusals_change_nothing():
    xml = Xml(
        body(
            para(run("ab"))
            + para(run("cd"))
            + "<w:tbl><w:tr><w:tc>"
            + para(run("e"))
            + "</w:tc><w:tc>"
            + para(run("f"))
            + "</w:tc></w:tr></w:tbl>"
            + para(run("g")).replace("<w:p>", "<w:p><w:pPr><w:sectPr/></w:pPr>")
        )
    )
    a, b, e, f, g = ids(xml, "w:p")
    adjacent = "^Only adjacent paragraphs in the same container can be joined$"
    unchanged(xml, lambda: join_pair(xml, b, a), NotImplementedError, adjacent)
    unchanged(xml, lambda: join_pair(xml, e, f), NotImplementedError, adjacent)
    unchanged(
        xml,
        lambda: join_pair(xml, a, g),
        NotImplementedError,
        "^Editing section-break paragraphs is unsupported$",
    )


def test_split_at_the_node_limit_refuses_before_the_first_change():
    # Splitting the run copies r, t and its text (3 slots); the new
    # paragraph is one more.
    xml = filled(body(para(run("Hello world"))), 3)
    unchanged(
        xml,
        lambda: split(xml, ids(xml, "w:p")[0], 5),
        ValueError,
        "^XML exceeds the one-million allocated-node limit$",
    )
    xml = filled(body(para(run("Hello world"))), 4)
    split(xml, ids(xml, "w:p")[0], 5)
    assert texts(xml) == ["Hello", " world"]
