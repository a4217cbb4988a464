"""Edit preflight: ancestors, unsafe content, the mark and field tables, the
anchor run and the mode of a selection, and the paragraph-level checks."""

import pytest

from quorvel._core import Xml
from text_helpers import W14, body, ids, para, probe, run

P = probe()
EMPTY, IN_RESULT, ORDINARY = 0, 1, 2
BOUNDARY = "^Range touches a revision, hyperlink or opaque XML boundary$"
OPAQUE_CONTAINER = (
    "^Editing inside fields, content controls or other opaque containers is unsupported$"
)
REVISION_CONTEXT = "^Paragraph or table revision context is unsupported$"
FLD = '<w:r><w:fldChar w:fldCharType="{}"/></w:r>'


def first_paragraph(inner):
    data = body(inner)
    return data, ids(Xml(data), "w:p")[0]


@pytest.mark.parametrize(
    "inner",
    [
        "<w:sdt><w:sdtContent>" + para(run("a")) + "</w:sdtContent></w:sdt>",
        '<w:customXml w:element="x">' + para(run("a")) + "</w:customXml>",
        '<x:box xmlns:x="urn:x">' + para(run("a")) + "</x:box>",
        para(
            "<w:r><w:pict><w:txbxContent>" + para(run("a")) + "</w:txbxContent></w:pict></w:r>"
        ).replace(
            "<w:p><w:r><w:pict><w:txbxContent><w:p>", "<w:p><w:r><w:pict><w:txbxContent><w:p>", 1
        ),
    ],
)
def test_paragraphs_in_opaque_containers_are_refused(inner):
    data = body(inner)
    paragraph = ids(Xml(data), "w:p")[-1]
    with pytest.raises(NotImplementedError, match=OPAQUE_CONTAINER):
        P.preflight(data, paragraph, 0, 0)


@pytest.mark.parametrize(
    "inner, message",
    [
        (
            para(run("a")).replace(
                "<w:p>",
                '<w:p><w:pPr><w:pPrChange w:id="1"><w:pPr/></w:pPrChange>'
                '<w:rPr><w:ins w:id="2"/></w:rPr></w:pPr>',
            ),
            None,
        ),
        (
            para(run("a")).replace(
                "<w:p>", '<w:p><w:pPr><w:rPr><w:moveFrom w:id="2"/></w:rPr></w:pPr>'
            ),
            REVISION_CONTEXT,
        ),
        (
            '<w:tbl><w:tr><w:tc><w:tcPr><w:cellIns w:id="1"/></w:tcPr>'
            + para(run("a"))
            + "</w:tc></w:tr></w:tbl>",
            REVISION_CONTEXT,
        ),
        ("<w:tbl><w:tr><w:tc>" + para(run("a")) + "</w:tc></w:tr></w:tbl>", None),
    ],
)
def test_revision_context(inner, message):
    data = body(inner)
    paragraph = ids(Xml(data), "w:p")[0]
    if message is None:
        P.preflight(data, paragraph, 0, 0)
    else:
        with pytest.raises(NotImplementedError, match=message):
            P.preflight(data, paragraph, 0, 0)


@pytest.mark.parametrize(
    "inner, refused",
    [
        (run("a") + "<w:del><w:r><w:delText>x</w:delText></w:r></w:del>", False),
        (run("a") + "<w:r><w:delText>x</w:delText></w:r>", True),
        (run("a") + "<w:sdt><w:sdtContent>" + run("x") + "</w:sdtContent></w:sdt>", True),
        ("<w:moveTo>" + run("a") + "</w:moveTo>", True),
        ('<w:r><w:drawing><x:g xmlns:x="urn:x"><w:txbxContent/></x:g></w:drawing></w:r>', True),
    ],
)
def test_unsafe_content(inner, refused):
    data, paragraph = first_paragraph(para(inner))
    end = len(P.projection(data, paragraph)[0])
    if refused:
        with pytest.raises(
            NotImplementedError, match="^Content controls, textboxes and moves are unsupported$"
        ):
            P.preflight(data, paragraph, end, end)
        P.preflight(data, paragraph, end, end, True)  # admitted for bookmarks
    else:
        P.preflight(data, paragraph, end, end)


# "a" then the wrapper holding "bc" then "d": the wrapper spans [1, 3).
HYPERLINK = run("a") + "<w:hyperlink>" + run("bc") + "</w:hyperlink>" + run("d")
INSERTION = run("a") + "<w:ins>" + run("bc") + "</w:ins>" + run("d")
DELETION = run("a") + "<w:del><w:r><w:delText>x</w:delText></w:r></w:del>" + run("d")
COMMENT = run("a") + "<!--c-->" + run("d")
OBJECT = run("a") + "<w:r><w:drawing/></w:r>" + run("d")


@pytest.mark.parametrize(
    "inner, start, end, refused",
    [
        (HYPERLINK, 1, 2, True),
        (HYPERLINK, 1, 3, True),
        (HYPERLINK, 0, 1, False),
        (HYPERLINK, 1, 1, False),
        (HYPERLINK, 3, 3, False),
        (HYPERLINK, 2, 2, True),
        (HYPERLINK, 0, 4, True),
        (INSERTION, 2, 3, True),
        (INSERTION, 3, 4, False),
        (DELETION, 0, 2, True),
        (DELETION, 0, 1, False),
        (DELETION, 1, 2, False),
        (DELETION, 1, 1, False),
        (COMMENT, 1, 1, True),
        (COMMENT, 0, 1, True),
        (COMMENT, 0, 2, True),
        (COMMENT, 0, 0, False),
        (OBJECT, 2, 2, False),
        (OBJECT, 1, 1, True),
        (OBJECT, 1, 2, True),
        (OBJECT, 0, 1, False),
    ],
)
def test_mark_table(inner, start, end, refused):
    data, paragraph = first_paragraph(para(inner))
    if refused:
        with pytest.raises(NotImplementedError, match=BOUNDARY):
            P.preflight(data, paragraph, start, end)
    else:
        P.preflight(data, paragraph, start, end)


@pytest.mark.parametrize(
    "inner, start, end, admitted",
    [
        (COMMENT, 1, 1, True),
        (COMMENT, 0, 2, True),
        (OBJECT, 1, 2, True),
        (OBJECT, 1, 1, False),
        (HYPERLINK, 0, 4, False),
    ],
)
def test_allow_inside_admits_opaque_marks_inside(inner, start, end, admitted):
    data, paragraph = first_paragraph(para(inner))
    if admitted:
        P.preflight(data, paragraph, start, end, True)
    else:
        with pytest.raises(NotImplementedError, match=BOUNDARY):
            P.preflight(data, paragraph, start, end, True)


SIMPLE = run("a") + '<w:fldSimple w:instr="PAGE">' + run("12") + "</w:fldSimple>" + run("b")
COMPLEX = (
    run("a")
    + FLD.format("begin")
    + "<w:r><w:instrText>PAGE</w:instrText></w:r>"
    + FLD.format("separate")
    + run("12")
    + FLD.format("end")
    + run("b")
)


@pytest.mark.parametrize("inner", [SIMPLE, COMPLEX])
@pytest.mark.parametrize(
    "start, end, mode",
    [
        (1, 3, IN_RESULT),
        (1, 2, IN_RESULT),
        (2, 3, IN_RESULT),
        (0, 2, None),
        (2, 4, None),
        (2, 2, EMPTY),
        (0, 3, ORDINARY),
        (0, 4, ORDINARY),
        (3, 4, ORDINARY),
    ],
)
def test_field_table_and_mode(inner, start, end, mode):
    data, paragraph = first_paragraph(para(inner))
    if mode is None:
        with pytest.raises(NotImplementedError, match="^Range crosses a field boundary$"):
            P.preflight(data, paragraph, start, end)
    else:
        assert P.preflight(data, paragraph, start, end)[1] == mode
    if mode == IN_RESULT:
        assert P.preflight(data, paragraph, start, end, False, True)[1] == ORDINARY


def test_caret_inside_complex_field_code_is_refused():
    inner = (
        FLD.format("begin")
        + run("xy")
        + "<w:r><w:instrText>PAGE</w:instrText></w:r>"
        + FLD.format("separate")
        + run("1")
        + FLD.format("end")
    )
    data, paragraph = first_paragraph(para(inner))
    with pytest.raises(NotImplementedError, match="^Range crosses a field boundary$"):
        P.preflight(data, paragraph, 1, 1)
    assert P.preflight(data, paragraph, 0, 0)[1] == EMPTY


def test_anchor_run():
    history = '<w:r><w:rPr><w:rPrChange w:id="1"/></w:rPr><w:t>h</w:t></w:r>'
    data, paragraph = first_paragraph(para(run("ab") + history + run("cd")))
    a, _, c = ids(Xml(data), "w:r")
    assert P.preflight(data, paragraph, 0, 0)[0] == a
    assert P.preflight(data, paragraph, 2, 2)[0] == c
    assert P.preflight(data, paragraph, 5, 5)[0] == c
    data, paragraph = first_paragraph(para(history))
    assert P.preflight(data, paragraph, 0, 0)[0] is None


@pytest.mark.parametrize(
    "props, flags, message",
    [
        (
            "<w:pPr><w:sectPr/></w:pPr>",
            (True, True),
            "^Editing section-break paragraphs is unsupported$",
        ),
        (
            '<w:pPr><w:rPr><w:ins w:id="1"/></w:rPr></w:pPr>',
            (False, False),
            "^Paragraph edits cannot discard existing property/boundary revisions$",
        ),
        ('<w:pPr><w:rPr><w:ins w:id="1"/></w:rPr></w:pPr>', (True, False), None),
        (
            '<w:pPr><w:pPrChange w:id="1"><w:pPr/></w:pPrChange></w:pPr>',
            (True, False),
            "^Paragraph edits cannot discard existing property/boundary revisions$",
        ),
        ('<w:pPr><w:pPrChange w:id="1"><w:pPr/></w:pPrChange></w:pPr>', (False, True), None),
        (
            '<w:pPr><w:rPr><w:ins w:id="1"/><w:del w:id="2"/></w:rPr></w:pPr>',
            (True, True),
            "^Conflicting paragraph-boundary revisions are unsupported$",
        ),
        ("<w:pPr/><w:pPr/>", (True, True), "^Multiple pPr elements$"),
    ],
)
def test_check_paragraph(props, flags, message):
    data, paragraph = first_paragraph(para(props + run("a")))
    if message is None:
        P.check_paragraph(data, paragraph, *flags)
    else:
        with pytest.raises((NotImplementedError, ValueError), match=message):
            P.check_paragraph(data, paragraph, *flags)


def test_check_paragraph_container_and_kind():
    data = body("<w:tbl><w:tr><w:tc>" + para(run("a")) + "</w:tc></w:tr></w:tbl>" + para(run("b")))
    xml = Xml(data)
    cell_paragraph, body_paragraph = ids(xml, "w:p")
    P.check_paragraph(data, cell_paragraph)
    P.check_paragraph(data, body_paragraph)
    with pytest.raises(ValueError, match="^Expected a paragraph in a Word container$"):
        P.check_paragraph(data, ids(xml, "w:r")[0])
    nested = body("<w:sdt><w:sdtContent>" + para(run("a")) + "</w:sdtContent></w:sdt>")
    with pytest.raises(
        NotImplementedError, match="^Paragraph edits require one ordinary immediate container$"
    ):
        P.check_paragraph(nested, ids(Xml(nested), "w:p")[0])


def test_revision_names_by_namespace():
    data = body('<w14:conflictIns/><w:cellMerge/><w:rPrChange/><x:ins xmlns:x="urn:x"/><w:p/>')
    xml = Xml(data)
    assert [P.revision_name(data, i) for i in xml.element_children(0)] == [
        "conflictIns",
        "cellMerge",
        "rPrChange",
        None,
        None,
    ]
    assert W14 in data.decode()


@pytest.mark.parametrize(
    "story_view, range_view, start, end, other, allow, outcome",
    [
        ("current", "current", 3, 5, False, False, (0, 2)),
        ("original", "current", 1, 2, False, False, "^Original text view is read-only$"),
        ("current", "original", 1, 2, False, False, "^Original text view is read-only$"),
        ("current", "current", 1, 2, True, False, "^Range belongs to another XML tree$"),
        ("current", "current", 2, 5, False, False, "^Cross-paragraph replacement is unsupported$"),
        ("current", "current", 6, 7, False, False, "^Range contains an opaque story structure$"),
        ("current", "current", 0, 2, False, False, BOUNDARY),
        ("current", "current", 0, 2, False, True, (0, 2)),
    ],
)
def test_selection_for_bookmarks_and_hyperlinks(
    story_view, range_view, start, end, other, allow, outcome
):
    data = body(
        para(run("a") + "<!--c-->" + run("b")) + para(run("cd")) + "<w:sdt><w:sdtContent/></w:sdt>"
    )
    if isinstance(outcome, tuple):
        assert P.links_selection(data, story_view, range_view, start, end, other, allow) == outcome
    else:
        with pytest.raises((ValueError, NotImplementedError), match=outcome):
            P.links_selection(data, story_view, range_view, start, end, other, allow)
