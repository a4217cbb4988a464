"""Run text fragments and run boundaries: how plain text becomes runs, and
where a boundary falls (splitting a plain run when it must)."""

import pytest

from quorvel._core import NativeStory, Xml
from text_helpers import W, body, ids, para, probe, run

P = probe()
EMPTY, IN_RESULT, ORDINARY = 0, 1, 2
BINDINGS = f'xmlns:w="{W}"'
T = '<w:t xml:space="preserve">{}</w:t>'


@pytest.mark.parametrize(
    "text, content",
    [
        ("a\tb\vc", T.format("a") + "<w:tab/>" + T.format("b") + "<w:br/>" + T.format("c")),
        ("\t\t", "<w:tab/><w:tab/>"),
        ("", ""),
        (" x ", T.format(" x ")),
        ("\va😀", "<w:br/>" + T.format("a😀")),
        ("<&>", T.format("&lt;&amp;&gt;")),
    ],
)
def test_run_text_without_template(text, content):
    data = body(para(""))
    expected = f"<w:r {BINDINGS}>{content}</w:r>" if content else f"<w:r {BINDINGS}/>"
    assert P.run_text(data, None, text).decode() == expected


def test_run_text_copies_template_attributes_and_properties_only():
    data = body(para('<w:r w:rsidR="00AB"><w:rPr><w:b/></w:rPr><w:t>old</w:t><w:tab/></w:r>'))
    template = ids(Xml(data), "w:r")[0]
    out = P.run_text(data, template, "new").decode()
    assert out.startswith("<w:r ") and 'w:rsidR="00AB"' in out
    assert out.endswith('><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">new</w:t></w:r>')


@pytest.mark.parametrize(
    "text, error, message",
    [
        (
            "a\nb",
            NotImplementedError,
            r"^Paragraph insertion/joining is unsupported; use \\v for a line break$",
        ),
        (
            "a\rb\x01",
            NotImplementedError,
            r"^Paragraph insertion/joining is unsupported; use \\v for a line break$",
        ),
        ("a\x0cb", ValueError, "^Illegal XML character$"),
        ("a\ufffe", ValueError, "^Illegal XML character$"),
    ],
)
def test_run_text_refusals(text, error, message):
    with pytest.raises(error, match=message):
        P.run_text(body(para("")), None, text)


def test_run_text_refuses_lone_surrogates():
    with pytest.raises(ValueError):
        P.run_text(body(para("")), None, "a\udc00")


HELLO = para(run("Hello") + run(" world"))


def texts(data):
    """Texts of the paragraph's runs after an edit."""
    xml = Xml(data)
    return [
        "".join(xml.text(t) for t in xml.element_children(r) if tuple(xml.qname(t)) == (W, "t"))
        for r in ids(xml, "w:r")
    ]


def test_boundary_splits_a_run_and_keeps_its_properties():
    data = body(para("<w:r><w:rPr><w:i/></w:rPr><w:t>Hello</w:t></w:r>" + run(" world")))
    first = ids(Xml(data), "w:r")[0]
    index, out, revision = P.boundary(data, 1, 2, ORDINARY)
    xml = Xml(out)
    runs = ids(xml, "w:r")
    assert (index, revision, runs[0]) == (1, 1, first)
    assert texts(out) == ["He", "llo", " world"]
    assert out.count(b"<w:i/>") == 2
    assert out.count(b'xml:space="preserve">He<') == 1
    assert NativeStory(xml, 0).text == "Hello world"


@pytest.mark.parametrize("offset, index", [(5, 1), (0, 0), (11, 2)])
def test_boundary_between_runs_changes_nothing(offset, index):
    data = body(HELLO)
    assert P.boundary(data, 1, offset, ORDINARY) == (index, data, 0)


def test_boundary_moves_whole_children():
    data = body(para("<w:r><w:t>ab</w:t><w:tab/><w:t>cd</w:t></w:r>"))
    index, out, _ = P.boundary(data, 1, 2, ORDINARY)
    assert index == 1 and texts(out) == ["ab", "cd"] and out.count(b"<w:tab/>") == 1
    assert out.index(b"<w:tab/>") > out.index(b"ab</w:t></w:r>")
    index, out, _ = P.boundary(data, 1, 3, ORDINARY)
    assert out.index(b"<w:tab/>") < out.index(b"</w:r><w:r>")


@pytest.mark.parametrize(
    "inner, offset, message",
    [
        (
            '<w:r><w:rPr><w:rPrChange w:id="1"/></w:rPr><w:t>abcd</w:t></w:r>',
            2,
            "^Boundary is inside protected XML$",
        ),
        ("<w:hyperlink>" + run("abcd") + "</w:hyperlink>", 2, "^Boundary is inside protected XML$"),
        (run("ab"), 3, "^Cannot place a boundary inside opaque XML$"),
    ],
)
def test_boundary_refusals_change_nothing(inner, offset, message):
    data = body(para(inner))
    with pytest.raises(NotImplementedError, match=message):
        P.boundary(data, 1, offset, ORDINARY)


def test_boundary_bookmark_side_depends_on_mode():
    data = body(
        para(run("ab") + '<w:bookmarkEnd w:id="1"/><w:bookmarkStart w:id="2"/>' + run("cd"))
    )
    assert P.boundary(data, 1, 2, EMPTY)[0] == 2
    assert P.boundary(data, 1, 2, ORDINARY)[0] == 3


def test_boundary_at_field_edges():
    fld = '<w:r><w:fldChar w:fldCharType="{}"/></w:r>'
    inner = (
        run("a")
        + fld.format("begin")
        + "<w:r><w:instrText>PAGE</w:instrText></w:r>"
        + fld.format("separate")
        + run("12")
        + fld.format("end")
        + run("b")
    )
    data = body(para(inner))
    # children: a, begin, instr, separate, 12, end, b
    assert P.boundary(data, 1, 1, ORDINARY)[0] == 1
    assert P.boundary(data, 1, 1, IN_RESULT)[0] == 4
    assert P.boundary(data, 1, 3, IN_RESULT)[0] == 5
    assert P.boundary(data, 1, 3, ORDINARY)[0] == 6
