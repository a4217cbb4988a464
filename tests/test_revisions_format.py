"""Tracked property changes: new run or paragraph properties that keep the
previous ones in a w:rPrChange or w:pPrChange, and what accepting and
rejecting them gives back."""

import re

import pytest

from quorvel._core import NativeStory, Xml, revision_apply, revision_properties, revisions_format
from text_helpers import W, body, ids, para, run

DATE = "2024-03-05T14:07:09+02:00"


def props(name, inner=""):
    return f'<w:{name} xmlns:w="{W}">{inner}</w:{name}>'.encode()


def doc(inner):
    xml = Xml(body(inner))
    return xml, NativeStory(xml, 0)


def locals_of(xml, node):
    return [xml.qname(c)[1] for c in xml.element_children(node)]


def test_run_change_keeps_the_old_properties():
    xml, story = doc(para(run("abc", "<w:rPr><w:i/></w:rPr>")))
    target = ids(xml, "w:r")[0]
    change = revisions_format(story, target, props("rPr", "<w:b/>"), "Ann", DATE)
    new = ids(xml, "w:rPr")[0]
    assert locals_of(xml, target) == ["rPr", "t"] and locals_of(xml, new) == ["b", "rPrChange"]
    assert xml.qname(change) == (W, "rPrChange") and xml.parent(change) == new
    snapshot = xml.element_children(change)[0]
    assert locals_of(xml, snapshot) == ["i"]
    assert revision_properties(xml, change) == (new, snapshot)
    assert [xml.attribute(change, W, a) for a in ("author", "date", "id")] == [
        "Ann",
        "2024-03-05T12:07:09Z",
        "0",
    ]
    assert story.text == "abc"


def test_run_without_properties_gets_them_first():
    xml, story = doc(para(run("abc")))
    target = ids(xml, "w:r")[0]
    change = revisions_format(story, target, props("rPr", '<w:sz w:val="20"/>'), "Ann", DATE)
    assert locals_of(xml, target) == ["rPr", "t"]
    assert locals_of(xml, xml.element_children(change)[0]) == []
    revision_apply(xml, change, False)
    assert (
        xml.subtree_bytes(target)
        .decode()
        .endswith('<w:rPr/><w:t xml:space="preserve">abc</w:t></w:r>')
    )


def test_paragraph_change_keeps_mark_and_section_properties():
    xml, story = doc(
        '<w:p><w:pPr><w:jc w:val="left"/><w:rPr><w:b/></w:rPr><w:sectPr/></w:pPr>'
        + run("a")
        + "</w:p>"
    )
    target = ids(xml, "w:p")[0]
    change = revisions_format(story, target, props("pPr", "<w:ind/>"), "Ann", DATE)
    new = xml.element_children(target)[0]
    assert locals_of(xml, new) == ["ind", "rPr", "sectPr", "pPrChange"]
    assert locals_of(xml, xml.element_children(change)[0]) == ["jc"]
    revision_apply(xml, change, False)
    assert locals_of(xml, xml.element_children(target)[0]) == ["jc", "rPr", "sectPr"]


def test_accept_leaves_the_new_properties():
    xml, story = doc(para(run("abc", "<w:rPr><w:i/></w:rPr>")))
    target = ids(xml, "w:r")[0]
    revision_apply(xml, revisions_format(story, target, props("rPr", "<w:b/>"), "Ann", DATE), True)
    assert locals_of(xml, ids(xml, "w:rPr")[0]) == ["b"]


def test_supplied_properties_are_copied_whole():
    xml, story = doc(para(run("a")))
    supplied = props("rPr", '<w:rFonts w:ascii="X" w:hAnsi="Y"/><w:color w:val="FF0000"/>')
    revisions_format(story, ids(xml, "w:r")[0], supplied, "Ann", DATE)
    out = xml.bytes().decode()
    assert '<w:rFonts w:ascii="X" w:hAnsi="Y"/><w:color w:val="FF0000"/><w:rPrChange' in out


def test_ids_avoid_those_in_use():
    xml, story = doc(para('<w:bookmarkStart w:id="0" w:name="a"/>' + run("a")) + para(run("b")))
    first = revisions_format(story, ids(xml, "w:r")[0], props("rPr"), "Ann", DATE)
    second = revisions_format(story, ids(xml, "w:p")[1], props("pPr"), "Ann", DATE)
    assert xml.attribute(first, W, "id") == "1" and xml.attribute(second, W, "id") == "2"


MARK = 'w:id="9" w:author="A" w:date="2024-01-01T00:00:00Z"'


@pytest.mark.parametrize(
    "inner, target, supplied, error, message",
    [
        (para(run("a")), "w:r", props("pPr"), ValueError, "Expected w:rPr properties"),
        (para(run("a")), "w:p", props("rPr"), ValueError, "Expected w:pPr properties"),
        (
            para(run("a")),
            "w:p",
            props("pPr", "<w:rPr/>"),
            ValueError,
            "Supply paragraph base properties only; paragraph-mark and section properties are retained",
        ),
        (
            para(run("a")),
            "w:p",
            props("pPr", "<w:sectPr/>"),
            ValueError,
            "Supply paragraph base properties only; paragraph-mark and section properties are retained",
        ),
        (
            "<w:tbl><w:tr><w:tc>" + para(run("a")) + "</w:tc></w:tr></w:tbl>",
            "w:tbl",
            props("rPr"),
            ValueError,
            "Formatting target requires a run or paragraph",
        ),
        (
            para(
                f"<w:r><w:rPr><w:rPrChange {MARK}><w:rPr/></w:rPrChange></w:rPr><w:t>a</w:t></w:r>"
            ),
            "w:r",
            props("rPr"),
            NotImplementedError,
            "Nested or conflicting property revision history is unsupported",
        ),
        (
            f"<w:p><w:pPr><w:rPr><w:ins {MARK}/></w:rPr></w:pPr></w:p>" + para(""),
            "w:p",
            props("pPr"),
            NotImplementedError,
            "Nested or conflicting property revision history is unsupported",
        ),
        (
            para(run("a")),
            "w:r",
            props("rPr", f"<w:ins {MARK}/>"),
            NotImplementedError,
            "Nested or conflicting property revision history is unsupported",
        ),
        (
            para('<w:hyperlink w:anchor="x">' + run("a") + "</w:hyperlink>"),
            "w:r",
            props("rPr"),
            NotImplementedError,
            "Formatting requires an ordinary paragraph",
        ),
        (
            para(f"<w:ins {MARK}>" + run("a") + "</w:ins>"),
            "w:r",
            props("rPr"),
            NotImplementedError,
            "Formatting requires an ordinary paragraph",
        ),
        (
            para("<w:r><w:rPr/><w:rPr/><w:t>a</w:t></w:r>"),
            "w:r",
            props("rPr"),
            ValueError,
            "Multiple rPr elements",
        ),
    ],
)
def test_refusals_change_nothing(inner, target, supplied, error, message):
    xml, story = doc(inner)
    with pytest.raises(error) as raised:
        revisions_format(story, ids(xml, target)[0], supplied, "Ann", DATE)
    assert str(raised.value) == message
    assert xml.bytes() == body(inner) and xml.revision == 0


def test_target_of_another_story():
    xml, _ = doc(para(run("a")) + para(run("b")))
    story = NativeStory(xml, ids(xml, "w:p")[0])
    with pytest.raises(ValueError, match="^Target is outside this story$"):
        revisions_format(story, ids(xml, "w:r")[1], props("rPr"), "Ann", DATE)
    with pytest.raises(ValueError, match="^Formatting target requires a run or paragraph$"):
        revisions_format(story, 999, props("rPr"), "Ann", DATE)


def test_dates_authors_and_argument_errors():
    xml, story = doc(para(run("a")))
    target = ids(xml, "w:r")[0]
    with pytest.raises(ValueError, match="^date requires a timezone-aware datetime$"):
        revisions_format(story, target, props("rPr"), "Ann", "2024-03-05T14:07:09")
    with pytest.raises(ValueError, match="^A nonempty author is required$"):
        revisions_format(story, target, props("rPr"), "", DATE)
    with pytest.raises(TypeError) as raised:
        revisions_format(story, target, props("rPr").decode(), "Ann", DATE)
    assert raised.value.__notes__ == ["while processing 'properties'"]
    with pytest.raises(ValueError):
        revisions_format(story, target, b"<w:rPr", "Ann", DATE)
    with pytest.raises(ValueError) as raised:
        revisions_format(story, target, props("rPr"), "A\ud800", DATE)
    assert raised.value.__notes__ == ["while processing 'author'"]
    with pytest.raises(ValueError):
        revisions_format(story, target, props("rPr"), "Ann", "2024\udc00")
    with pytest.raises(TypeError, match="date"):
        import datetime

        revisions_format(story, target, props("rPr"), "Ann", datetime.datetime.now(datetime.UTC))
    assert xml.revision == 0
    change = revisions_format(story, target, props("rPr"), "Ann")
    assert re.fullmatch(
        r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z", xml.attribute(change, W, "date")
    )


@pytest.mark.parametrize(
    "inner,supplied,expected",
    [
        # Out of schema order (b comes before color): kept as supplied.
        (run("abc"), ("rPr", '<w:color w:val="FF0000"/><w:b/>'), ["color", "b", "rPrChange"]),
        (
            run("abc", "<w:rPr><w:i/></w:rPr>"),
            ("rPr", '<w:sz w:val="20"/><w:i/><w:b/>'),
            ["sz", "i", "b", "rPrChange"],
        ),
        # Paragraph: the supplied base properties as given, then the kept
        # mark and section properties, then the change.
        (
            "<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>" + run("a") + "</w:p>",
            ("pPr", '<w:jc w:val="left"/><w:ind/><w:spacing/>'),
            ["jc", "ind", "spacing", "rPr", "pPrChange"],
        ),
    ],
)
def test_supplied_properties_are_copied_as_given(inner, supplied, expected):
    xml, story = doc(inner if inner.startswith("<w:p>") else para(inner))
    target = ids(xml, "w:r" if supplied[0] == "rPr" else "w:p")[0]
    change = revisions_format(story, target, props(*supplied), "Ann", DATE)
    assert locals_of(xml, xml.parent(change)) == expected
    # Accepting drops only the change.
    revision_apply(xml, change, True)
    assert locals_of(xml, ids(xml, "w:" + supplied[0])[0]) == expected[:-1]
