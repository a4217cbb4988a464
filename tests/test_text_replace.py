"""NativeRange.replace: within and across paragraphs, with paragraph breaks
in the new text, the result range, every refusal (leaving the tree's bytes
and revision as they were), the node limit, and a tree that moves between
preparation and edit."""

import pytest

from helpers import filled, unchanged
from quorvel._core import NativeStory, Xml
from text_helpers import W14, W, body, ids, para, probe, run, texts

P = probe()
MARK_INS = '<w:pPr><w:rPr><w:ins w:id="1" w:author="a"/></w:rPr></w:pPr>'


def story(inner):
    xml = Xml(body(inner))
    return xml, NativeStory(xml, 0)


def test_replace_within_a_paragraph():
    xml, s = story(para("<w:r><w:rPr><w:b/></w:rPr><w:t>Hello world</w:t></w:r>"))
    old = s.find("world")
    new = old.replace("there")
    assert s.text == "Hello there"
    assert (new.start, new.end, new.text) == (6, 11, "there")
    assert new.paragraph_id == ids(xml, "w:p")[0]
    assert xml.bytes().count(b"<w:b/>") == 2
    with pytest.raises(ReferenceError, match="^Text range is stale; find or select it again$"):
        old.replace("x")


def test_empty_range_with_empty_text_changes_nothing():
    xml, s = story(para(run("ab")))
    r = s.range(1, 1)
    before = xml.bytes()
    same = r.replace("")
    assert (same.start, same.end) == (1, 1) and xml.bytes() == before
    assert r.text == "" and same.text == ""  # both stay fresh


def test_nonempty_range_with_empty_text_removes_runs():
    xml, s = story(para(run("ab") + run("cd") + run("ef")))
    s.find("bcde").replace("")
    assert s.text == "af" and len(ids(xml, "w:r")) == 2


def test_insertion_copies_the_anchor_run_properties():
    xml, s = story(para("<w:r><w:rPr><w:i/></w:rPr><w:t>ab</w:t></w:r>"))
    new = s.range(1, 1).replace("X")
    assert s.text == "aXb" and (new.start, new.end) == (1, 2)
    assert xml.bytes().count(b"<w:i/>") == 3


def test_replacement_across_paragraphs_joins_into_the_last():
    inner = para('<w:pPr><w:jc w:val="left"/></w:pPr>' + run("ab")) + para(
        '<w:pPr><w:jc w:val="right"/></w:pPr>' + run("cd")
    )
    xml, s = story(inner)
    last = ids(xml, "w:p")[1]
    new = s.find("b\nc").replace("")
    assert ids(xml, "w:p") == [last] and s.text == "ad"
    assert b'w:val="right"' in xml.bytes() and b'w:val="left"' not in xml.bytes()
    assert (new.start, new.end) == (1, 1)


def test_line_break_in_the_middle_splits_the_paragraph():
    inner = para(
        '<w:pPr><w:jc w:val="center"/><w:rPr><w:del w:id="3" w:author="a"/></w:rPr></w:pPr>'
        + run("Hello world"),
        ' w14:paraId="01020304"',
    )
    xml, s = story(inner + para(run("z")))
    p = ids(xml, "w:p")[0]
    # the mark is deleted, so the current view runs on into "z"
    new = s.find("o w").replace("a\nb")
    made = ids(xml, "w:p")[0]
    assert texts(xml)[:2] == ["Hella", "borld"]
    assert ids(xml, "w:p")[1] == p and made != p
    assert (
        xml.attribute(made, W14, "paraId") is None and xml.attribute(p, W14, "paraId") == "01020304"
    )
    assert xml.bytes().count(b'<w:jc w:val="center"/>') == 2 and xml.bytes().count(b"<w:del ") == 1
    assert (new.start, new.end) == (4, 7) and new.text == "a\nb"


@pytest.mark.parametrize(
    "start, end, text, expected",
    [(1, 1, "\n", ["a", "b"]), (0, 1, "x\n", ["x", "b"]), (2, 2, "\n\n", ["ab", "", ""])],
)
def test_paragraph_breaks(start, end, text, expected):
    xml, s = story(para(run("ab")))
    new = s.range(start, end).replace(text)
    assert texts(xml) == expected
    assert new.end - new.start == len(text)


def test_line_break_in_a_paragraph_story_returns_a_range_of_its_parent():
    xml = Xml(body(para(run("xy")) + para(run("abcd"))))
    second = ids(xml, "w:p")[1]
    s = NativeStory(xml, second)
    new = s.range(2, 2).replace("\n")
    assert new.story.element_id == 0 and (new.start, new.end) == (5, 6)
    assert new.text == "\n" and NativeStory(xml, 0).text == "xy\nab\ncd"


@pytest.mark.parametrize(
    "inner, literal, error, message",
    [
        (
            para(run("ab")) + "<w:tbl><w:tr><w:tc>" + para(run("cd")) + "</w:tc></w:tr></w:tbl>",
            "b\nc",
            NotImplementedError,
            "^Range crosses a table/container boundary$",
        ),
        (
            para(run("ab")) + "<w:sdt><w:sdtContent/></w:sdt>" + para(run("cd")),
            "b\n\ufffc",
            NotImplementedError,
            "^Range crosses opaque content$",
        ),
        (
            para(run("ab"))
            + para(run("cd")).replace("<w:p>", "<w:p>" + MARK_INS)
            + para(run("ef")),
            "b\ncd\ne",
            NotImplementedError,
            "^Paragraph edits cannot discard existing property/boundary revisions$",
        ),
        (
            para(run("a") + "<w:hyperlink>" + run("bc") + "</w:hyperlink>"),
            "ab",
            NotImplementedError,
            "^Range touches a revision, hyperlink or opaque XML boundary$",
        ),
        (
            para(run("a") + '<w:fldSimple w:instr="PAGE">' + run("12") + "</w:fldSimple>"),
            "a1",
            NotImplementedError,
            "^Range crosses a field boundary$",
        ),
        (
            para(run("ab") + "<w:sdt><w:sdtContent>" + run("x") + "</w:sdtContent></w:sdt>"),
            "ab",
            NotImplementedError,
            "^Content controls, textboxes and moves are unsupported$",
        ),
        (
            "<w:sdt><w:sdtContent>" + para(run("ab")) + "</w:sdtContent></w:sdt>",
            "\ufffc",
            NotImplementedError,
            "^Range crosses opaque content$",
        ),
        (
            para("<w:pPr><w:sectPr/></w:pPr>" + run("ab")) + para(run("cd")),
            "b\nc",
            NotImplementedError,
            "^Editing section-break paragraphs is unsupported$",
        ),
    ],
)
def test_refusals_change_nothing(inner, literal, error, message):
    xml, s = story(inner)
    r = s.find(literal)
    unchanged(xml, lambda: r.replace("X"), error, message)


def test_last_paragraph_may_keep_its_mark_revision():
    xml, s = story(para(run("ab")) + para(run("cd")).replace("<w:p>", "<w:p>" + MARK_INS))
    s.find("b\nc").replace("")
    assert texts(xml) == ["ad"] and xml.bytes().count(b"<w:ins ") == 1


def test_carriage_return_is_refused_first():
    xml, s = story(para(run("a") + "<w:hyperlink>" + run("bc") + "</w:hyperlink>"))
    r = s.find("ab")
    unchanged(xml, lambda: r.replace("x\ry"), ValueError, r"^Use \\n for paragraph boundaries$")


def test_text_refusals():
    xml, s = story(para(run("ab")))
    r = s.find("a")
    unchanged(xml, lambda: r.replace("\x01"), ValueError, "^Illegal XML character$")
    unchanged(xml, lambda: r.replace("\ud800"), ValueError, "surrogate")
    with pytest.raises(TypeError, match="text"):
        r.replace(b"x")


def test_empty_story_and_original_view():
    xml, s = story("<w:sectPr/>")
    r = s.range(0, 0)
    unchanged(
        xml,
        lambda: r.replace("x"),
        NotImplementedError,
        "^Range touches an opaque paragraph boundary$",
    )
    xml, _ = story(para(run("ab")))
    original = NativeStory(xml, 0, "original").range(0, 1)
    unchanged(
        xml, lambda: original.replace("x"), NotImplementedError, "^Original text view is read-only$"
    )


def test_stale_after_an_edit_through_another_handle():
    xml, s = story(para(run("ab")))
    r = s.find("a")
    other = NativeStory(xml, 0).find("b")
    other.replace("c")
    unchanged(
        xml,
        lambda: r.replace("x"),
        ReferenceError,
        "^Text range is stale; find or select it again$",
    )
    fresh = NativeStory(xml, 0).find("a")
    xml.set_text(ids(xml, "w:t")[0], "zz")
    unchanged(
        xml,
        lambda: fresh.replace("x"),
        ReferenceError,
        "^Text range is stale; find or select it again$",
    )


def test_a_tree_that_moves_after_preparation_is_not_edited():
    data = body(para(run("Hello world")))
    (offsets, fresh), out, revision = P.replace_race(data, 6, 11, "there", False)
    assert offsets == (6, 11) and fresh and revision == 1 and b"there" in out
    with pytest.raises(ReferenceError, match="^Text range is stale; find or select it again$"):
        P.replace_race(data, 6, 11, "there", True)


@pytest.mark.parametrize("free", [3, 8, 15])
def test_replacement_at_the_node_limit_is_all_or_nothing(free):
    inner = para(
        run("Hello") + '<w:fldSimple w:instr="PAGE">' + run("12") + "</w:fldSimple>" + run("world")
    ) + para(run("second"))
    xml = filled(body(inner), free)
    s = NativeStory(xml, 0)
    r = s.find("lo12wo")
    unchanged(
        xml,
        lambda: r.replace("X\nY"),
        ValueError,
        "^XML exceeds the one-million allocated-node limit$",
    )
    assert s.text == "Hello12world\nsecond"


def test_replacement_just_within_the_node_limit():
    # Two run splits (r, t and text each) and the new run: 9 slots.
    xml = filled(body(para(run("Hello world"))), 8)
    r = NativeStory(xml, 0).find("o w")
    unchanged(
        xml,
        lambda: r.replace("X"),
        ValueError,
        "^XML exceeds the one-million allocated-node limit$",
    )
    xml = filled(body(para(run("Hello world"))), 9)
    NativeStory(xml, 0).find("o w").replace("X")
    assert NativeStory(xml, 0).text == "HellXorld"


def test_field_results_and_whole_fields():
    xml, s = story(
        para(run("a") + '<w:fldSimple w:instr="PAGE">' + run("12") + "</w:fldSimple>" + run("b"))
    )
    s.find("12").replace("7")
    assert s.text == "a7b" and b"fldSimple" not in xml.bytes() and b"PAGE" in xml.bytes()
    s.find("a7b").replace("z")
    assert s.text == "z" and b"fldChar" not in xml.bytes()


def test_comment_reference_survives_replacement():
    inner = para(
        run("a")
        + '<w:commentRangeStart w:id="0"/><w:r><w:t>bc</w:t></w:r><w:commentRangeEnd w:id="0"/>'
        '<w:r><w:commentReference w:id="0"/></w:r>' + run("d")
    )
    xml, s = story(inner)
    s.find("bc").replace("X")
    assert s.text == "aXd" and b'<w:commentReference w:id="0"/>' in xml.bytes()
    inner = para('<w:r><w:t>ab</w:t><w:commentReference w:id="0"/></w:r>')
    xml, s = story(inner)
    s.find("ab").replace("")
    assert b'<w:commentReference w:id="0"/>' in xml.bytes()
    assert W in xml.bytes().decode()


def test_refusals_of_paragraph_context_and_fields():
    inner = (
        "<w:sdt><w:sdtContent>"
        + para(run("ab"))
        + "</w:sdtContent></w:sdt>"
        + para(run("cd")).replace(
            "<w:p>", '<w:p><w:pPr><w:rPr><w:moveFrom w:id="1"/></w:rPr></w:pPr>'
        )
        + para(run("ef"))
        + para(run("gh")).replace(
            "<w:p>", '<w:p><w:pPr><w:rPr><w:ins w:id="2"/><w:del w:id="3"/></w:rPr></w:pPr>'
        )
        + para(run("i") + "<w:fldSimple>" + run("12") + "</w:fldSimple>")
    )
    xml = Xml(body(inner))
    inside, moved, _, _, field = ids(xml, "w:p")
    r = NativeStory(xml, inside).range(0, 1)
    unchanged(
        xml,
        lambda: r.replace("x"),
        NotImplementedError,
        "^Editing inside fields, content controls or other opaque containers is unsupported$",
    )
    r = NativeStory(xml, moved).range(0, 1)
    unchanged(
        xml,
        lambda: r.replace("x"),
        NotImplementedError,
        "^Paragraph or table revision context is unsupported$",
    )
    s = NativeStory(xml, 0)
    r = s.find("f\ng")
    unchanged(
        xml,
        lambda: r.replace("x"),
        NotImplementedError,
        "^Conflicting paragraph-boundary revisions are unsupported$",
    )
    r = NativeStory(xml, field).range(2, 2)
    unchanged(xml, lambda: r.replace("x"), ValueError, "^Simple field has no instruction$")


def test_repeated_replacements_keep_the_story_text_exact():
    fld = '<w:r><w:fldChar w:fldCharType="{}"/></w:r>'
    inner = (
        para(run("one alpha two") + "<w:hyperlink>" + run("alpha link") + "</w:hyperlink>")
        + para(
            run("alpha") + '<w:fldSimple w:instr="PAGE">' + run("alpha") + "</w:fldSimple>"
        ).replace("<w:p>", "<w:p>" + '<w:pPr><w:rPr><w:del w:id="1"/></w:rPr></w:pPr>')
        + para(
            fld.format("begin")
            + "<w:r><w:instrText>X</w:instrText></w:r>"
            + fld.format("separate")
            + run("alpha")
            + fld.format("end")
            + run(" tail alpha")
        )
        + "<w:tbl><w:tr><w:tc>"
        + para(run("cell alpha"))
        + "</w:tc></w:tr></w:tbl>"
        + para(run("alpha"))
    )
    xml, s = story(inner)
    start, replaced = 0, 0
    for replacement in ["beta", "", "gamma delta", "\t", "x"] * 3:
        found = s.find("alpha", start) or s.find("a", 0)
        try:
            start = found.replace(replacement).end
            replaced += 1
        except NotImplementedError:
            start = found.end
        assert s.text == NativeStory(xml, 0).text
        assert s.find("a") is None or s.find("a").start == NativeStory(xml, 0).find("a").start
    assert replaced > 5
