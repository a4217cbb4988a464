"""NativeStory and NativeRange: making stories, finding text, ranges and
their freshness, the paragraph of a range and marker positions."""

import pytest

from quorvel._core import NativeRange, NativeStory, Xml
from text_helpers import OBJ, body, ids, para, run


def story(inner, view="current"):
    xml = Xml(body(inner))
    return xml, NativeStory(xml, 0, view)


def test_story_properties_and_refusals():
    xml, s = story(para(run("ab")))
    assert s.element_id == 0 and s.view == "current" and s.xml.same_state(xml)
    assert NativeStory(xml, 0, "original").view == "original"
    with pytest.raises(ValueError, match="^view must be current or original$"):
        NativeStory(xml, 0, "Original")
    with pytest.raises(ValueError, match="^Expected a Word story container or paragraph$"):
        NativeStory(xml, ids(xml, "w:r")[0])
    with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
        NativeStory(xml, 999)
    with pytest.raises(TypeError, match="element"):
        NativeStory(xml, "0")
    with pytest.raises(TypeError, match="xml"):
        NativeStory(b"<x/>", 0)


@pytest.mark.parametrize(
    "literal, start, expected",
    [
        ("ana", 0, (1, 4)),
        ("ana", 2, (3, 6)),
        ("a", -1, (5, 6)),
        ("a", 6, None),
        ("a", 100, None),
        ("a", -100, (1, 2)),
        ("banana!", 0, None),
    ],
)
def test_find(literal, start, expected):
    _, s = story(para(run("banana")))
    found = s.find(literal, start)
    assert (found and (found.start, found.end)) == expected
    if found:
        assert found.text == literal


def test_find_refusals_and_surrogates():
    _, s = story(para(run("banana")))
    with pytest.raises(ValueError, match="^find requires a nonempty literal string$"):
        s.find("")
    with pytest.raises(ValueError):
        s.find("\ud800")


def test_offsets_are_code_points():
    _, s = story(para(run("é😀x") + "<w:r><w:drawing/></w:r>" + run("y")))
    r = s.find("x")
    assert (r.start, r.end) == (2, 3)
    assert s.find("y").start == 4
    assert s.range(1, 4).text == "😀x" + OBJ


def test_range_bounds_and_equality():
    _, s = story(para(run("abc")))
    with pytest.raises(ValueError, match="^Range positions are outside the story$"):
        s.range(2, 1)
    with pytest.raises(ValueError, match="^Range positions are outside the story$"):
        s.range(0, 4)
    assert s.range(3, 3).text == ""
    a, b = s.range(1, 2), NativeRange(s, 1, 2)
    assert (a.start, a.end, a.text) == (b.start, b.end, b.text) == (1, 2, "b")
    assert b.story.element_id == 0 and b.story.view == "current"


def test_paragraph_of_a_range():
    xml, s = story(para(run("ab")) + para(run("cd")) + "<w:sdt><w:sdtContent/></w:sdt>")
    first, second = ids(xml, "w:p")
    r = s.find("b\nc")
    assert (r.start, r.end) == (1, 4)
    with pytest.raises(ValueError, match="^Range spans paragraphs$"):
        _ = r.paragraph_id
    assert s.range(2, 2).paragraph_id == first
    assert s.range(3, 3).paragraph_id == second
    with pytest.raises(NotImplementedError, match="^Range contains an opaque story structure$"):
        _ = s.range(6, 7).paragraph_id


def test_range_goes_stale_after_any_edit():
    xml, s = story(para(run("ab")) + para(run("cd")))
    r = s.find("cd")
    xml.set_attribute(ids(xml, "w:p")[0], "", "x", "1")
    for read in (lambda: r.text, lambda: r.paragraph_id):
        with pytest.raises(ReferenceError, match="^Text range is stale; find or select it again$"):
            read()
    assert (r.start, r.end, r.story.element_id) == (3, 5, 0)
    assert s.find("cd").text == "cd"


def test_views_differ_on_insertions():
    inner = para(run("a") + "<w:ins>" + run("x") + "</w:ins>" + run("b"))
    _, original = story(inner, "original")
    assert original.text == "ab" and original.find("x") is None
    _, current = story(inner)
    assert current.text == "axb"


def test_positions_of_markers():
    inner = (
        para(run("ab"))
        + '<w:bookmarkStart w:id="9" w:name="top"/>'
        + para(
            run("c")
            + '<w:bookmarkStart w:id="1" w:name="m"/>'
            + run("d")
            + '<w:r><w:t>e</w:t><w:commentReference w:id="0"/></w:r>'
            + '<w:del><w:r><w:delText>z</w:delText><w:commentReference w:id="2"/></w:r></w:del>'
        )
    )
    xml, s = story(inner)
    top, inline = ids(xml, "w:bookmarkStart")
    reference, hidden = ids(xml, "w:commentReference")
    assert s.position(inline) == 6  # rows "ab", U+FFFC, then c|d from 5
    assert s.position(reference) == 8
    assert s.position(hidden) == 8
    assert NativeStory(xml, 0, "original").position(hidden) == 9
    with pytest.raises(ValueError, match="^Marker is outside the projected story$"):
        s.position(top)
    with pytest.raises(ValueError, match="^Expected a zero-width Word marker in this story$"):
        s.position(ids(xml, "w:p")[0])
    with pytest.raises(ValueError, match="^Expected a zero-width Word marker in this story$"):
        s.position(10_000)


def test_marker_inside_opaque_content_is_outside():
    xml, s = story(para("<w:sdt><w:sdtContent><w:bookmarkStart/></w:sdtContent></w:sdt>"))
    with pytest.raises(ValueError, match="^Marker is outside the projected story$"):
        s.position(ids(xml, "w:bookmarkStart")[0])


# Rows of every kind: several-byte characters, a paragraph whose deleted
# mark joins it to the next (no separator in the current view), an opaque
# block, an empty paragraph and table cells.
MIXED = (
    para(run("añb ab"))
    + para('<w:pPr><w:rPr><w:del w:id="1" w:author="a"/></w:rPr></w:pPr>' + run("é𝄞a"))
    + para(run("b\tab"))
    + "<w:sdt><w:sdtContent>"
    + para(run("ab"))
    + "</w:sdtContent></w:sdt>"
    + para("")
    + "<w:tbl><w:tr><w:tc>"
    + para(run("𝄞ab"))
    + "</w:tc><w:tc>"
    + para(run("bé"))
    + "</w:tc></w:tr></w:tbl>"
    + para(run("a"))
)


def expected_find(text, literal, start):
    begin = start if start >= 0 else max(0, len(text) + start)
    if begin > len(text):
        return None
    at = text.find(literal, begin)
    return None if at < 0 else (at, at + len(literal))


@pytest.mark.parametrize("view", ["current", "original"])
@pytest.mark.parametrize("literal", ["a", "ab", "b\n", "a\n", "\ufffc", "é", "𝄞a", "\nb", "ñb ab"])
def test_find_agrees_with_the_text_from_every_start(view, literal):
    _, s = story(MIXED, view)
    text = s.text
    assert ("é𝄞ab\tab" in text) == (view == "current")
    for start in range(-len(text) - 2, len(text) + 3):
        found = s.find(literal, start)
        got = None if found is None else (found.start, found.end)
        assert got == expected_find(text, literal, start), (literal, start)
        if found is not None:
            assert found.text == literal


@pytest.mark.parametrize("replacement", ["ÿ", "", "𝄞𝄞𝄞", "ba"])
def test_a_replacement_loop_keeps_find_and_text_exact(replacement):
    xml, s = story(MIXED)
    done, start = 0, 0
    while (found := s.find("ab", start)) is not None:
        try:
            start = found.replace(replacement).end
        except NotImplementedError:
            start = found.end
            continue
        done += 1
        fresh = NativeStory(xml, 0)
        assert s.text == fresh.text
        for probe_start in range(-2, len(fresh.text) + 1):
            for literal in ("b", "b\n", "\né𝄞", replacement or "a"):
                mine, theirs = s.find(literal, probe_start), fresh.find(literal, probe_start)
                assert (mine and (mine.start, mine.end, mine.text)) == (
                    theirs and (theirs.start, theirs.end, theirs.text)
                )
    # The one across the joined paragraph mark is refused and stays.
    assert done == 3
    assert s.text.count("ab") == 1 + replacement.count("ab") and "é𝄞ab\t" in s.text


def described(found):
    if found is None:
        return None
    try:
        paragraph = found.paragraph_id
    except ValueError as error:
        paragraph = str(error)
    return found.start, found.end, found.text, paragraph


@pytest.mark.parametrize("order", [[2, 5, 3, 7, 0, 6, 1, 4], [7, 6, 5, 4, 3, 2, 1, 0]])
def test_replacements_out_of_story_order_keep_offsets_exact(order):
    inner = "".join(
        para(('<w:bookmarkStart w:id="0" w:name="m"/>' if k == 6 else "") + run(f"p{k} ab"))
        for k in range(8)
    )
    xml, s = story(inner)
    marker = ids(xml, "w:bookmarkStart")[0]
    for step, k in enumerate(order):
        head = s.find(f"p{k} ab")
        s.range(head.start + 3, head.end).replace(["", "xyz", "𝄞𝄞", "q"][step % 4])
        fresh = NativeStory(xml, 0)
        assert s.text == fresh.text
        for probe_start in range(0, len(fresh.text) + 1, 3):
            for literal in ("ab", "p", "\np", "𝄞"):
                mine, theirs = s.find(literal, probe_start), fresh.find(literal, probe_start)
                assert described(mine) == described(theirs)
        if step % 2:
            # Through the plain rows, which takes any pending shift in.
            assert s.position(marker) == fresh.position(marker) == fresh.text.index("p6")
