"""Story projection in both views over small hand-made paragraphs: what each
run child, wrapper and block contributes, where separators fall, and the
spans, marks and fields of a paragraph."""

import pytest

from quorvel._core import NativeStory, Xml
from text_helpers import OBJ, body, ids, para, probe, run

P = probe()

FLD = '<w:r><w:fldChar w:fldCharType="{}"/></w:r>'
INSTR = "<w:r><w:instrText>{}</w:instrText></w:r>"
DEL_MARK = '<w:pPr><w:rPr><w:del w:id="1" w:author="a"/></w:rPr></w:pPr>'
INS_MARK = '<w:pPr><w:rPr><w:ins w:id="1" w:author="a"/></w:rPr></w:pPr>'
BOTH_MARKS = (
    '<w:pPr><w:rPr><w:ins w:id="1" w:author="a"/><w:del w:id="2" w:author="a"/></w:rPr></w:pPr>'
)

CASES = {
    "runs": (para(run("ab") + run("c")), "abc", "abc"),
    "tab": (para("<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r>"), "a\tb", "a\tb"),
    "br plain": (para("<w:r><w:t>a</w:t><w:br/></w:r>"), "a\v", "a\v"),
    "br wrapping": (para('<w:r><w:br w:type="textWrapping"/></w:r>'), "\v", "\v"),
    "br page": (para('<w:r><w:br w:type="page"/></w:r>'), OBJ, OBJ),
    "br column": (para('<w:r><w:br w:type="column"/></w:r>'), OBJ, OBJ),
    "cr": (para("<w:r><w:cr/></w:r>"), "\v", "\v"),
    "inline insertion": (
        para(run("a") + "<w:ins>" + run("x") + "</w:ins>" + run("b")),
        "axb",
        "ab",
    ),
    "inline deletion": (
        para(run("a") + "<w:del><w:r><w:delText>x</w:delText></w:r></w:del>" + run("b")),
        "ab",
        "axb",
    ),
    "deleted mark": (
        para(
            run("a"),
        ).replace("<w:p>", "<w:p>" + DEL_MARK)
        + para(run("b")),
        "ab",
        "a\nb",
    ),
    "inserted mark": (
        para(run("a")).replace("<w:p>", "<w:p>" + INS_MARK) + para(run("b")),
        "a\nb",
        "ab",
    ),
    "both marks": (
        para(run("a")).replace("<w:p>", "<w:p>" + BOTH_MARKS) + para(run("b")),
        "a\nb",
        "a\nb",
    ),
    "deleted mark at cell end": (
        "<w:tbl><w:tr><w:tc>"
        + para(run("a")).replace("<w:p>", "<w:p>" + DEL_MARK)
        + "</w:tc><w:tc>"
        + para(run("b"))
        + "</w:tc></w:tr></w:tbl>",
        "a\nb",
        "a\nb",
    ),
    "deleted mark before table": (
        para(run("a")).replace("<w:p>", "<w:p>" + DEL_MARK)
        + "<w:tbl><w:tr><w:tc>"
        + para(run("b"))
        + "</w:tc></w:tr></w:tbl>",
        "a\nb",
        "a\nb",
    ),
    "hyperlink": (
        para(run("a") + '<w:hyperlink r:id="x" xmlns:r="urn:r">' + run("link") + "</w:hyperlink>"),
        "alink",
        "alink",
    ),
    "simple field": (
        para('<w:fldSimple w:instr=" PAGE ">' + run("3") + "</w:fldSimple>"),
        "3",
        "3",
    ),
    "empty simple field": (para('<w:fldSimple w:instr="PAGE"/>'), OBJ, OBJ),
    "complex field": (
        para(
            FLD.format("begin")
            + INSTR.format(" PAGE ")
            + FLD.format("separate")
            + run("3")
            + FLD.format("end")
        ),
        "3",
        "3",
    ),
    "complex field empty result": (
        para(FLD.format("begin") + INSTR.format("PAGE") + FLD.format("end")),
        OBJ,
        OBJ,
    ),
    "bookmark between paragraphs": (
        para(run("a")) + '<w:bookmarkStart w:id="0" w:name="b"/>' + para(run("b")),
        f"a\n{OBJ}\nb",
        f"a\n{OBJ}\nb",
    ),
    "inline bookmark": (
        para(run("a") + '<w:bookmarkStart w:id="0" w:name="b"/>' + run("b")),
        "ab",
        "ab",
    ),
    "block content control": (
        "<w:sdt><w:sdtContent>" + para(run("a")) + "</w:sdtContent></w:sdt>" + para(run("b")),
        f"{OBJ}\nb",
        f"{OBJ}\nb",
    ),
    "inline content control": (
        para(run("a") + "<w:sdt><w:sdtContent>" + run("x") + "</w:sdtContent></w:sdt>"),
        f"a{OBJ}",
        f"a{OBJ}",
    ),
    "comment inside w:t": (para("<w:r><w:t>a<!--note-->b</w:t></w:r>"), "ab", "ab"),
    "comment between runs": (para(run("a") + "<!--c-->" + run("b")), "ab", "ab"),
    "indentation and stray text": (
        para("\n  " + run("a") + "\n  x" + run("b")),
        f"a{OBJ}b",
        f"a{OBJ}b",
    ),
    "only section properties": ("<w:sectPr/>", "", ""),
    "drawing and symbol": (
        para("<w:r><w:drawing/><w:sym/><w:t>a</w:t></w:r>"),
        f"{OBJ}{OBJ}a",
        f"{OBJ}{OBJ}a",
    ),
    "zero-width references": (
        para(
            "<w:r><w:footnoteRef/><w:commentReference w:id='1'/><w:lastRenderedPageBreak/><w:t>a</w:t></w:r>"
        ),
        "a",
        "a",
    ),
    "table": (
        "<w:tbl><w:tblPr/><w:tblGrid/><w:tr><w:trPr/><w:tc><w:tcPr/>"
        + para(run("a"))
        + "</w:tc><w:tc>"
        + para(run("b"))
        + "</w:tc></w:tr></w:tbl>",
        "a\nb",
        "a\nb",
    ),
    "foreign element between paragraphs": (
        para(run("a")) + '<x:y xmlns:x="urn:x"/>' + para(run("b")),
        f"a\n{OBJ}\nb",
        f"a\n{OBJ}\nb",
    ),
    "non-BMP and accents": (para(run("é😀x")), "é😀x", "é😀x"),
}


@pytest.mark.parametrize("name", CASES)
def test_story_text_in_both_views(name):
    inner, current, original = CASES[name]
    xml = Xml(body(inner))
    assert NativeStory(xml, 0).text == current
    assert NativeStory(xml, 0, "original").text == original


def test_spans_and_marks_of_a_mixed_paragraph():
    data = body(
        para(
            "<w:pPr/>"
            + run("He")
            + "<w:ins>"
            + run("llo")
            + "</w:ins><w:bookmarkStart/>"
            + "<w:r><w:tab/></w:r><w:hyperlink>"
            + run("x")
            + "</w:hyperlink>"
        )
    )
    p = ids(Xml(data), "w:p")[0]
    text, spans, marks, fields = P.projection(data, p, False)
    assert text == "Hello\tx"
    assert [(s, e) for _, _, s, e in spans] == [(0, 0), (0, 2), (2, 5), (5, 5), (5, 6), (6, 7)]
    assert marks == [(2, 5, True), (6, 7, True)]
    text, spans, marks, _ = P.projection(data, p, True)
    assert text == "He\tx"
    assert [(s, e) for _, _, s, e in spans] == [(0, 0), (0, 2), (2, 2), (2, 2), (2, 3), (3, 4)]
    assert marks == [(2, 2, True), (3, 4, True)]
    assert fields == []


@pytest.mark.parametrize(
    "inner, text, marks",
    [
        ('<w:r><w:br w:type="page"/></w:r>', OBJ, [(0, 1, False)]),
        ("<w:del><w:r><w:delText>x</w:delText></w:r></w:del>", "", [(0, 0, True)]),
        ("<w:r><w:t>a<!--c-->b</w:t></w:r>", "ab", [(0, 2, False)]),
        ("<w:r><w:t><!--c--></w:t></w:r>" + run("z"), "z", [(0, 1, False)]),
        (run("a") + "<!--c-->", "a", [(1, 1, False)]),
        ("<w:r><w:annotationRef/><w:t>a</w:t></w:r>", "a", [(0, 0, False)]),
        ("<w:r><w:rPr><w:rPrChange/></w:rPr><w:t>ab</w:t></w:r>", "ab", [(0, 2, True)]),
        (
            FLD.format("separate") + FLD.format("end") + FLD.format("bogus"),
            "",
            [(0, 0, False), (0, 0, False), (0, 0, False)],
        ),
        (FLD.format("begin") + INSTR.format("X") + run("ab"), "ab", [(0, 2, False)]),
    ],
)
def test_marks(inner, text, marks):
    data = body(para(inner))
    assert P.projection(data, 1, False)[::2] == (text, marks)


def test_deletion_shows_in_original_view_with_its_extent():
    data = body(para(run("a") + "<w:del><w:r><w:delText>x</w:delText></w:r></w:del>"))
    assert P.projection(data, 1, True)[::2] == ("ax", [(1, 2, True)])


def test_fields_nested_and_simple():
    inner = (
        FLD.format("begin")
        + INSTR.format("IF ")
        + FLD.format("begin")
        + INSTR.format("PAGE")
        + FLD.format("separate")
        + run("3")
        + FLD.format("end")
        + INSTR.format(" x")
        + FLD.format("separate")
        + run("yes")
        + FLD.format("end")
        + '<w:fldSimple w:instr="DATE"/>'
    )
    data = body(para(inner))
    xml = Xml(data)
    runs = ids(xml, "w:r")
    simple = ids(xml, "w:fldSimple")[0]
    text, _, _, fields = P.projection(data, 1, False)
    assert text == "3yes" + OBJ
    inner_field, outer_field, simple_field = fields
    assert inner_field == (runs[2], runs[4], runs[6], "PAGE", 0, 1, 0, 1)
    assert outer_field == (runs[0], runs[8], runs[10], "IF  x", 0, 4, 1, 4)
    assert simple_field == (simple, None, None, "DATE", 4, 5, 4, 4)


def test_story_rooted_at_a_paragraph_or_cell():
    data = body(
        "<w:tbl><w:tr><w:tc>"
        + para(run("a")).replace("<w:p>", "<w:p>" + DEL_MARK)
        + para(run("b"))
        + "</w:tc></w:tr></w:tbl>"
    )
    xml = Xml(data)
    cell = ids(xml, "w:tc")[0]
    first = ids(xml, "w:p")[0]
    assert NativeStory(xml, cell).text == "ab"
    assert NativeStory(xml, first).text == "a"
