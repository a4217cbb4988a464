"""Edits next to complex fields: runs that hold field characters beside
text, tabs or breaks, carets at every edge of a field, deletions that end
at a field's start or end, and tracked edits beside earlier insertions and
deletions. After each edit the story text is the old text with the range
replaced, every field character keeps its place in order, and a tracked
edit leaves the original view as it was."""

from __future__ import annotations

import xml.etree.ElementTree as ET

import pytest

from quorvel._core import NativeStory, Xml, revisions_apply, revisions_replace
from text_helpers import W

FIELD_MARKS = {"begin": "{", "separate": "|", "end": "}"}


def t(text: str) -> str:
    return f'<w:t xml:space="preserve">{text}</w:t>'


def fc(kind: str) -> str:
    return f'<w:fldChar w:fldCharType="{kind}"/>'


def r(*parts: str) -> str:
    return "<w:r>" + "".join(parts) + "</w:r>"


def p(*parts: str) -> str:
    return "<w:p>" + "".join(parts) + "</w:p>"


TAB, BR = "<w:tab/>", "<w:br/>"
BEGIN, SEP, END = r(fc("begin")), r(fc("separate")), r(fc("end"))
INSTR = r("<w:instrText>PAGE</w:instrText>")
DEL = (
    '<w:del w:id="7" w:author="B" w:date="2021-01-01T00:00:00Z">'
    "<w:r><w:delText>XY</w:delText></w:r></w:del>"
)
INS = '<w:ins w:id="8" w:author="B" w:date="2021-01-01T00:00:00Z">' + r(t("IJ")) + "</w:ins>"


def story(inner: str, view: str = "current"):
    x = Xml(f'<w:document xmlns:w="{W}"><w:body>{inner}</w:body></w:document>'.encode())
    return x, NativeStory(x, x.element_children(x.root)[0], view)


def body_text(x: Xml, view: str = "current") -> str:
    return NativeStory(x, x.element_children(x.root)[0], view).text


def shape(x: Xml) -> str:
    """The document's text in tree order, deleted and inserted text alike,
    with { | } for the begin, separate and end field characters."""
    out = []
    for e in ET.fromstring(x.bytes()).iter():
        local = e.tag.rpartition("}")[2]
        if local in ("t", "delText"):
            out.append(e.text or "")
        elif local == "tab":
            out.append("\t")
        elif local == "br":
            out.append("\v")
        elif local == "fldChar":
            out.append(FIELD_MARKS[e.get(f"{{{W}}}fldCharType")])
    return "".join(out)


def field_marks(x: Xml) -> str:
    return "".join(c for c in shape(x) if c in "{|}")


def settled(inner: str, accept: bool) -> str:
    """The shape of `inner` once every revision is accepted or rejected."""
    x, s = story(inner)
    revisions_apply(s, accept)
    return shape(x)


# Each failed before run boundaries cut runs that share field characters
# with other content, and before a tracked deletion took its first run's
# place. (tree, start, end, new text, tracked, current and original text
# after the edit, shape after it)
REPRODUCERS = [
    pytest.param(
        p(r(t("A"), fc("begin")), INSTR, SEP, r(t("3")), END),
        *(1, 1, "X", False, "AX3", "AX3", "AX{|3}"),
        id="text-before-begin-in-one-run",
    ),
    pytest.param(
        p(BEGIN, INSTR, r(fc("separate"), TAB), r(t("egfp")), END),
        *(0, 3, "XYZ", False, "XYZfp", "XYZfp", "{|XYZfp}"),
        id="tab-after-separate-in-one-run",
    ),
    pytest.param(
        p(r(t("ab")), BEGIN, INSTR, SEP, r(t("m")), END, DEL, r(t("cd"))),
        *(3, 5, "", True, "abm", "abmXYcd", "ab{|m}XYcd"),
        id="tracked-deletion-after-field-end-and-deletion",
    ),
]


@pytest.mark.parametrize(
    ("inner", "b", "c", "text", "tracked", "current", "original", "after"), REPRODUCERS
)
def test_reproducers(inner, b, c, text, tracked, current, original, after):
    x, s = story(inner)
    if tracked:
        revisions_replace(s, s.range(b, c), text, "Ann")
    else:
        assert s.range(b, c).replace(text).text == text
    assert (body_text(x), body_text(x, "original")) == (current, original)
    assert shape(x) == after
    if tracked:
        revisions_apply(NativeStory(x, s.element_id), False)
        assert body_text(x) == original


A_BEFORE_BEGIN = p(r(t("A"), fc("begin")), INSTR, SEP, r(t("3")), END, r(t("B")))
B_AFTER_END = p(r(t("A")), BEGIN, INSTR, SEP, r(t("3")), r(fc("end"), t("B")))
RESULT_IN_CODE_RUNS = p(
    r(t("A")), BEGIN, INSTR, r(fc("separate"), t("3")), r(t("4"), fc("end")), r(t("B"))
)
TAB_AFTER_SEPARATE = p(BEGIN, INSTR, r(fc("separate"), TAB), r(t("egfp")), END)
TAB_AND_BREAK = p(r(t("a"), TAB, fc("begin")), INSTR, SEP, r(t("3")), r(fc("end"), BR, t("b")))
ONE_RUN = p(
    r(
        t("a"),
        fc("begin"),
        "<w:instrText>PAGE</w:instrText>",
        fc("separate"),
        t("b"),
        fc("end"),
        t("c"),
    )
)
EMPTY_RESULT = p(r(t("A")), BEGIN, INSTR, SEP, r(fc("end"), t("BC")))
NESTED = p(BEGIN, INSTR, SEP, BEGIN, INSTR, SEP, r(t("x")), END, r(t("y")), END)
UNCLOSED = p(r(t("ab")), BEGIN, INSTR, SEP, r(t("x"))) + p(r(t("y")), END, r(t("z")))
DEL_AFTER_END = p(r(t("ab")), BEGIN, INSTR, SEP, r(t("m")), END, DEL, r(t("cd")))
BESIDE_REVISIONS = p(r(t("ab")), DEL, BEGIN, INSTR, SEP, r(t("m")), END, INS, r(t("cd")))

# (tree, start, end, new text, shape after an untracked replacement)
CASES = [
    (A_BEFORE_BEGIN, 0, 0, "X", "XA{|3}B"),
    (A_BEFORE_BEGIN, 1, 1, "X", "AX{|3}B"),
    (A_BEFORE_BEGIN, 2, 2, "X", "A{|3}XB"),
    (A_BEFORE_BEGIN, 0, 1, "", "{|3}B"),
    (A_BEFORE_BEGIN, 0, 1, "Z", "Z{|3}B"),
    (A_BEFORE_BEGIN, 1, 2, "Z", "A{|Z}B"),
    (A_BEFORE_BEGIN, 1, 3, "", "A"),
    (B_AFTER_END, 1, 1, "X", "AX{|3}B"),
    (B_AFTER_END, 2, 2, "X", "A{|3}XB"),
    (B_AFTER_END, 3, 3, "X", "A{|3}BX"),
    (B_AFTER_END, 2, 3, "", "A{|3}"),
    (B_AFTER_END, 2, 3, "Z", "A{|3}Z"),
    (B_AFTER_END, 1, 2, "Z", "A{|Z}B"),
    (B_AFTER_END, 0, 2, "", "B"),
    (RESULT_IN_CODE_RUNS, 1, 1, "X", "AX{|34}B"),
    (RESULT_IN_CODE_RUNS, 2, 2, "X", "A{|3X4}B"),
    (RESULT_IN_CODE_RUNS, 3, 3, "X", "A{|34}XB"),
    (RESULT_IN_CODE_RUNS, 1, 3, "Z", "A{|Z}B"),
    (RESULT_IN_CODE_RUNS, 1, 2, "Z", "A{|Z4}B"),
    (RESULT_IN_CODE_RUNS, 2, 3, "Z", "A{|3Z}B"),
    (RESULT_IN_CODE_RUNS, 0, 4, "Z", "Z"),
    (TAB_AFTER_SEPARATE, 0, 1, "X", "{|Xegfp}"),
    (TAB_AFTER_SEPARATE, 1, 1, "X", "{|\tXegfp}"),
    (TAB_AFTER_SEPARATE, 0, 5, "Z", "{|Z}"),
    (TAB_AND_BREAK, 2, 2, "X", "a\tX{|3}\vb"),
    (TAB_AND_BREAK, 3, 3, "X", "a\t{|3}X\vb"),
    (TAB_AND_BREAK, 1, 2, "", "a{|3}\vb"),
    (TAB_AND_BREAK, 3, 4, "", "a\t{|3}b"),
    (ONE_RUN, 1, 1, "X", "aX{|b}c"),
    (ONE_RUN, 2, 2, "X", "a{|b}Xc"),
    (ONE_RUN, 1, 2, "Z", "a{|Z}c"),
    (ONE_RUN, 0, 1, "", "{|b}c"),
    (ONE_RUN, 2, 3, "", "a{|b}"),
    (ONE_RUN, 0, 3, "Z", "Z"),
    (EMPTY_RESULT, 1, 1, "X", "AX{|}BC"),
    (EMPTY_RESULT, 2, 2, "X", "A{|}XBC"),
    (EMPTY_RESULT, 3, 3, "X", "A{|}BXC"),
    (EMPTY_RESULT, 2, 3, "", "A{|}C"),
    (NESTED, 0, 0, "Q", "Q{|{|x}y}"),
    (NESTED, 1, 1, "Q", "{|{|x}Qy}"),
    (NESTED, 0, 1, "Z", "{|{|Z}y}"),
    (NESTED, 1, 2, "Z", "{|{|x}Z}"),
    (NESTED, 0, 2, "Z", "{|Z}"),
    (UNCLOSED, 0, 2, "", "{|xy}z"),
    (UNCLOSED, 0, 2, "Z", "Z{|xy}z"),
    (DEL_AFTER_END, 3, 3, "Q", "ab{|m}QXYcd"),
    (DEL_AFTER_END, 3, 5, "", "ab{|m}XY"),
    (DEL_AFTER_END, 3, 4, "Z", "ab{|m}ZXYd"),
    (DEL_AFTER_END, 2, 3, "Z", "ab{|Z}XYcd"),
    (DEL_AFTER_END, 1, 3, "", "aXYcd"),
    (BESIDE_REVISIONS, 0, 2, "", "XY{|m}IJcd"),
    (BESIDE_REVISIONS, 2, 2, "Q", "abXYQ{|m}IJcd"),
    (BESIDE_REVISIONS, 3, 3, "Q", "abXY{|m}QIJcd"),
    (BESIDE_REVISIONS, 2, 3, "Z", "abXY{|Z}IJcd"),
    (BESIDE_REVISIONS, 5, 7, "", "abXY{|m}IJ"),
]


def case_id(case) -> str:
    names = {id(v): k for k, v in globals().items() if isinstance(v, str) and k.isupper()}
    inner, b, c, text, _ = case
    return f"{names.get(id(inner), 'tree').lower()}-{b}-{c}-{text or 'del'}"


CASE_IDS = [case_id(case) for case in CASES]


@pytest.mark.parametrize(("inner", "b", "c", "text", "expected"), CASES, ids=CASE_IDS)
def test_replacement_beside_fields(inner, b, c, text, expected):
    x, s = story(inner)
    old = s.text
    new = old[:b] + text + old[c:]
    got = s.range(b, c).replace(text)
    assert got.text == text
    assert body_text(x) == new
    assert body_text(Xml(x.bytes())) == new
    assert shape(x) == expected


@pytest.mark.parametrize(("inner", "b", "c", "text", "expected"), CASES, ids=CASE_IDS)
def test_tracked_replacement_beside_fields(inner, b, c, text, expected):
    if not text and b == c:
        pytest.skip("an empty tracked edit changes nothing")
    x, s = story(inner)
    old, original, marks = s.text, body_text(x, "original"), field_marks(x)
    new = old[:b] + text + old[c:]
    revisions_replace(s, s.range(b, c), text, "Ann")
    assert body_text(x) == new
    assert body_text(x, "original") == original
    reopened = Xml(x.bytes())
    assert (body_text(reopened), body_text(reopened, "original")) == (new, original)
    # Tracked: nothing leaves the tree, so every field character stays.
    assert field_marks(x) == marks
    # Accepting all gives what the untracked edit gives once its tree's own
    # revisions are accepted; rejecting all gives the tree before the edit.
    plain, _ = story(inner)
    NativeStory(plain, plain.element_children(plain.root)[0]).range(b, c).replace(text)
    revisions_apply(NativeStory(plain, plain.element_children(plain.root)[0]), True)
    rejected = Xml(x.bytes())
    revisions_apply(NativeStory(rejected, rejected.element_children(rejected.root)[0]), False)
    assert body_text(rejected) == original
    assert shape(rejected) == settled(inner, False)
    revisions_apply(NativeStory(x, s.element_id), True)
    assert body_text(x) == new
    assert shape(x) == shape(plain)


def inserted(inner: str) -> str:
    return '<w:ins w:id="9" w:author="B" w:date="2021-01-01T00:00:00Z">' + inner + "</w:ins>"


END_IN_INSERTION = p(r(t("a")), BEGIN, INSTR, SEP, r(t("m")), inserted(END), r(t("cd")))
BEGIN_IN_INSERTION = p(r(t("a")), inserted(BEGIN), INSTR, SEP, r(t("m")), END, r(t("cd")))


@pytest.mark.parametrize("tracked", [False, True], ids=["plain", "tracked"])
@pytest.mark.parametrize(
    ("inner", "b", "c"),
    [(END_IN_INSERTION, 0, 2), (BEGIN_IN_INSERTION, 1, 3)],
    ids=["end-inserted", "begin-inserted"],
)
def test_field_with_characters_at_two_levels_is_refused_whole(inner, b, c, tracked):
    # Taking the field whole would drop its runs beside the paragraph's text
    # and leave the character inside the insertion behind.
    x, s = story(inner)
    before = x.bytes()
    with pytest.raises(NotImplementedError, match="^Range crosses a field boundary$"):
        if tracked:
            revisions_replace(s, s.range(b, c), "Z", "Ann")
        else:
            s.range(b, c).replace("Z")
    assert x.bytes() == before


@pytest.mark.parametrize("tracked", [False, True], ids=["plain", "tracked"])
@pytest.mark.parametrize("inner", [END_IN_INSERTION, BEGIN_IN_INSERTION], ids=["end", "begin"])
def test_result_of_a_field_with_characters_at_two_levels_stays_editable(inner, tracked):
    x, s = story(inner)
    if tracked:
        revisions_replace(s, s.range(1, 2), "Z", "Ann")
        assert body_text(x, "original") == "amcd"
    else:
        s.range(1, 2).replace("Z")
    assert body_text(x) == "aZcd"
    assert field_marks(x) == "{|}"
