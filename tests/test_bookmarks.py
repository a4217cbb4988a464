"""NativeBookmarks and NativeBookmark: listing by view, finding, adding
around a range (ids, names, run boundaries), ranges and texts, removal,
REF references, every refusal with the tree unchanged, the node limit and
a tree that moves between preparation and edit."""

import pytest

from helpers import probe_module, unchanged
from quorvel._core import NativeBookmarks, NativeRange, NativeStory, Xml
from text_helpers import W, body, ids, para, run

LIMIT = 1_000_000
STALE_RANGE = "^Text range is stale; find or select it again$"


def marks(inner, view="current"):
    xml = Xml(body(inner))
    story = NativeStory(xml, 0, view)
    return xml, story, NativeBookmarks(story)


def start(i, name):
    return f'<w:bookmarkStart w:id="{i}" w:name="{name}"/>'


def end(i):
    return f'<w:bookmarkEnd w:id="{i}"/>'


def test_add_around_a_word():
    xml, story, bm = marks(para(run("Hello world")))
    b = bm.add(story.find("world"), "Intro")
    assert (b.id, b.name) == (0, "Intro")
    p = ids(xml, "w:p")[0]
    kids = [xml.qname(c)[1] for c in xml.children(p)]
    assert kids == ["r", "bookmarkStart", "r", "bookmarkEnd"]
    assert b.element_id == xml.children(p)[1]
    assert xml.attribute(xml.children(p)[3], W, "id") == "0"
    assert story.text == "Hello world"
    r = b.range
    assert (r.start, r.end, r.text) == (6, 11, "world")
    ref = b.reference()
    assert "".join(ref.text(t) for t in ids(ref, "w:t")) == "world"
    assert ref.attribute(ref.root, W, "instr") == " REF Intro "
    assert b.xml.same_state(xml)


def test_empty_range_puts_start_before_end():
    xml, story, bm = marks(para(run("ab")))
    bm.add(story.range(1, 1), "caret")
    p = ids(xml, "w:p")[0]
    assert [xml.qname(c)[1] for c in xml.children(p)] == ["r", "bookmarkStart", "bookmarkEnd", "r"]
    (b,) = bm.items()
    assert (b.range.start, b.range.end) == (1, 1)


@pytest.mark.parametrize(
    "existing,expected",
    [
        ("", "0"),
        (start(0, "a") + end(0) + start(1, "b") + end(1) + start(3, "c") + end(3), "2"),
        (start(-5, "a") + end(-5) + start("007", "b") + end("007"), "0"),
        (start(0, "a") + end(0) + start("+1", "b") + end("+1") + start("02", "c") + end("02"), "3"),
    ],
)
def test_new_ids(existing, expected):
    xml, story, bm = marks(para(existing + run("text")))
    b = bm.add(story.find("text"), "new")
    assert xml.attribute(b.element_id, W, "id") == expected


def test_ids_read_signed():
    _, _, bm = marks(para(start("-5", "a") + run("x") + end("-5") + start("007", "b") + end("007")))
    assert [(b.id, b.name) for b in bm.items()] == [(-5, "a"), (7, "b")]


def test_items_by_view():
    inner = para(
        start(1, "plain")
        + end(1)
        + f'<w:del w:id="9" w:author="a">{start(2, "deleted")}</w:del>'
        + end(2)
        + f'<w:ins w:id="8" w:author="a">{start(3, "inserted")}</w:ins>'
        + end(3)
        + f'<w:moveFrom w:id="7" w:author="a">{start(4, "moved")}</w:moveFrom>'
        + end(4)
    )
    _, _, current = marks(inner)
    _, _, original = marks(inner, "original")
    assert [b.name for b in current.items()] == ["plain", "inserted", "moved"]
    assert [b.name for b in original.items()] == ["plain", "deleted", "moved"]


def test_items_lists_only_inside_the_story():
    xml = Xml(
        body(
            "<w:tbl><w:tr><w:tc>"
            + para(start(1, "cell") + end(1))
            + "</w:tc></w:tr></w:tbl>"
            + para(start(2, "body") + end(2))
        )
    )
    cell = ids(xml, "w:tc")[0]
    assert [b.name for b in NativeBookmarks(NativeStory(xml, cell)).items()] == ["cell"]
    assert [b.name for b in NativeBookmarks(NativeStory(xml, 0)).items()] == ["cell", "body"]


def test_find():
    _, _, bm = marks(para(start(1, "a") + end(1) + start(2, "b") + end(2)))
    assert bm.find("b").id == 2
    assert bm.find("B") is None and bm.find("zz") is None
    _, _, bm = marks(para(start(1, "a") + end(1) + start(2, "a") + end(2)))
    with pytest.raises(ValueError, match="^Ambiguous bookmark name$"):
        bm.find("a")
    # A hidden duplicate does not count.
    _, _, bm = marks(
        para(start(1, "a") + end(1) + f'<w:del w:id="9">{start(2, "a")}</w:del>' + end(2))
    )
    assert bm.find("a").id == 1


@pytest.mark.parametrize(
    "inner,message",
    [
        (para(start(1, "a") + run("x")), "^Bookmark end is missing from this story$"),
        (para(start(1, "a") + run("x") + end(1) + end(1)), "^Ambiguous bookmark end$"),
        (para(start(1, "a") + run("x") + end(1) + start(1, "b")), "^Ambiguous bookmark ID$"),
        (para(start(1, "a") + run("x") + end(1) + end("x")), "^Invalid bookmark ID$"),
        (para(end(1) + run("x") + start(1, "a")), "^Range positions are outside the story$"),
    ],
)
def test_broken_bookmarks(inner, message):
    xml, _, bm = marks(inner)
    b = bm.find("a")
    for call in (lambda: b.range, b.remove, b.reference):
        unchanged(xml, call, ValueError, message)
    assert b.reference("shown").attribute(b.reference("shown").root, W, "instr") == " REF a "


def test_id_refusals():
    _, _, bm = marks(
        para(
            '<w:bookmarkStart w:name="a"/>' + start("1.5", "b") + start("99999999999999999999", "c")
        )
    )
    for b in bm.items():
        with pytest.raises(ValueError, match="^Invalid bookmark ID$"):
            _ = b.id


def test_reference():
    xml, story, bm = marks(para(start(1, "Intro") + run("Hello") + end(1)))
    r = bm.reference("Intro")
    assert "".join(r.text(t) for t in ids(r, "w:t")) == "Hello"
    r = bm.reference("Missing", "shown", "\\h")
    assert r.attribute(r.root, W, "instr") == " REF Missing \\h "
    with pytest.raises(KeyError, match="No bookmark named Missing"):
        bm.reference("Missing")
    r = bm.find("Intro").reference(switches="\\p")
    assert r.attribute(r.root, W, "instr") == " REF Intro \\p "
    _, _, bm = marks(para('<w:bookmarkStart w:id="1"/>' + end(1)))
    with pytest.raises(ValueError, match="^Bookmark name is missing$"):
        bm.items()[0].reference()
    assert bm.items()[0].name is None


def test_reference_argument_types():
    _, _, bm = marks(para(run("x")))
    with pytest.raises(TypeError, match="'switches'"):
        bm.reference("a", "b", None)
    with pytest.raises(TypeError, match="'text'"):
        bm.reference("a", 5)
    with pytest.raises(TypeError, match="'story'"):
        NativeBookmarks(Xml(body("")))
    with pytest.raises(TypeError, match="'span'"):
        bm.add((0, 1), "a")


def test_remove_keeps_the_text():
    xml, story, bm = marks(para(run("a") + start(4, "x") + run("b") + end(4) + run("c")))
    b = bm.find("x")
    revision = xml.revision
    b.remove()
    assert xml.revision == revision + 1
    assert (
        story.text == "abc"
        and ids(xml, "w:bookmarkStart") == []
        and ids(xml, "w:bookmarkEnd") == []
    )
    with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
        _ = b.id
    for call in (lambda: b.name, b.reference, b.remove):
        with pytest.raises(ReferenceError):
            call()
    with pytest.raises(ValueError, match="^Expected a zero-width Word marker in this story$"):
        _ = b.range
    assert b.xml.same_state(xml) and isinstance(b.element_id, int)


def test_remove_in_the_original_view():
    xml, _, bm = marks(para(start(1, "a") + run("x") + end(1)), "original")
    unchanged(xml, bm.items()[0].remove, NotImplementedError, "^Original text view is read-only$")


def test_range_goes_stale_after_an_edit():
    xml, story, bm = marks(para(start(1, "a") + run("xy") + end(1)))
    r = bm.find("a").range
    bm.add(story.find("y"), "b")
    with pytest.raises(ReferenceError, match=STALE_RANGE):
        _ = r.text


@pytest.mark.parametrize(
    "inner,name,error,message",
    [
        (
            para(run("Hello")),
            "",
            ValueError,
            "^Bookmark name requires a nonempty string without whitespace$",
        ),
        (
            para(run("Hello")),
            "a b",
            ValueError,
            "^Bookmark name requires a nonempty string without whitespace$",
        ),
        (
            para(run("Hello")),
            "a\u3000",
            ValueError,
            "^Bookmark name requires a nonempty string without whitespace$",
        ),
        (para(run("Hello")), "a\x01", ValueError, "^Illegal XML character$"),
        (
            para(run("Hello")),
            "a" * ((1 << 20) + 1),
            ValueError,
            "^XML attribute exceeds the 1 MiB limit$",
        ),
        (
            para(run("Hello")),
            "&" * (1 << 18),
            ValueError,
            "^XML attribute exceeds the 1 MiB limit$",
        ),
        (
            para(run("Hello") + start(1, "dup") + end(1)),
            "dup",
            ValueError,
            "^Bookmark name already exists$",
        ),
        (
            para(run("Hello")) + f'<w:del w:id="9">{start(1, "dup")}</w:del>',
            "dup",
            ValueError,
            "^Bookmark name already exists$",
        ),
        (para(run("Hello") + end("x")), "new", ValueError, "^Invalid bookmark ID$"),
        (
            "<w:sdt><w:sdtContent>" + para(run("Hello")) + "</w:sdtContent></w:sdt>",
            "a",
            NotImplementedError,
            "^Range contains an opaque story structure$",
        ),
        (
            para(f'<w:ins w:id="1" w:author="a">{run("Hello")}</w:ins>'),
            "a",
            NotImplementedError,
            "^Range touches a revision, hyperlink or opaque XML boundary$",
        ),
    ],
)
def test_add_refusals(inner, name, error, message):
    xml, story, bm = marks(inner)
    span = story.range(0, 1)
    unchanged(xml, lambda: bm.add(span, name), error, message)


def test_add_with_a_name_used_in_another_story():
    xml = Xml(
        body(
            "<w:tbl><w:tr><w:tc>"
            + para(start(1, "used") + end(1))
            + "</w:tc></w:tr></w:tbl>"
            + para(run("Hello"))
        )
    )
    story = NativeStory(xml, ids(xml, "w:p")[1])
    unchanged(
        xml,
        lambda: NativeBookmarks(story).add(story.range(0, 2), "used"),
        ValueError,
        "^Bookmark name already exists$",
    )
    NativeBookmarks(story).add(story.range(0, 2), "1st")
    assert [b.name for b in NativeBookmarks(NativeStory(xml, 0)).items()] == ["used", "1st"]


def test_add_refusals_of_the_range():
    xml, story, bm = marks(para(run("Hello")))
    other = NativeStory(Xml(body(para(run("Hello")))), 0)
    unchanged(
        xml,
        lambda: bm.add(other.range(0, 2), "a"),
        ValueError,
        "^Range belongs to another XML tree$",
    )
    _, _, original = marks(para(run("Hello")), "original")
    with pytest.raises(NotImplementedError, match="^Original text view is read-only$"):
        original.add(NativeRange(story, 0, 1), "a")
    span = story.range(0, 2)
    xml.set_attribute(0, W, "x", "1")
    unchanged(xml, lambda: bm.add(span, "a"), ReferenceError, STALE_RANGE)


def test_add_admits_opaque_content_wholly_inside():
    inner = para(
        run("x")
        + run("a")
        + "<!--note-->"
        + "<w:sdt><w:sdtContent>"
        + run("s")
        + "</w:sdtContent></w:sdt>"
        + run("b")
        + run("y")
    )
    xml, story, bm = marks(inner)
    assert story.text == "xa\ufffcby"
    b = bm.add(story.range(1, 4), "around")
    assert b.range.text == "a\ufffcb"
    p = ids(xml, "w:p")[0]
    assert [xml.qname(c)[1] if xml.is_element(c) else "#" for c in xml.children(p)] == [
        "r",
        "bookmarkStart",
        "r",
        "#",
        "sdt",
        "r",
        "bookmarkEnd",
        "r",
    ]
    # A revision or hyperlink is a boundary even for a bookmark.
    xml, story, bm = marks(
        para(run("a") + f'<w:hyperlink w:anchor="x">{run("link")}</w:hyperlink>' + run("z"))
    )
    unchanged(
        xml,
        lambda: bm.add(story.range(0, 6), "n"),
        NotImplementedError,
        "^Range touches a revision, hyperlink or opaque XML boundary$",
    )


def test_add_expands_a_cut_simple_field():
    xml, story, bm = marks(
        para(run("a") + '<w:fldSimple w:instr="PAGE">' + run("12") + "</w:fldSimple>")
    )
    bm.add(story.find("2"), "inside")
    assert b"fldSimple" not in xml.bytes() and b"fldChar" in xml.bytes()
    assert bm.find("inside").range.text == "2"


def filled(inner, free):
    data = body(inner)
    used = len(Xml(data).element_ids()) + data.count(b"</w:t>")
    return Xml(data + b"<!---->" * (LIMIT - used - free))


def test_add_at_the_node_limit_is_all_or_nothing():
    # Two run splits take six slots and the markers two more.
    xml = filled(para(run("Hello world")), 7)
    story = NativeStory(xml, 0)
    unchanged(
        xml,
        lambda: NativeBookmarks(story).add(story.find("lo wo"), "a"),
        ValueError,
        "^XML exceeds the one-million allocated-node limit$",
    )
    xml = filled(para(run("Hello world")), 8)
    story = NativeStory(xml, 0)
    assert NativeBookmarks(story).add(story.find("lo wo"), "a").range.text == "lo wo"


def test_lone_surrogates():
    xml, story, bm = marks(para(run("Hello")))
    for call in (
        lambda: bm.add(story.range(0, 1), "a\ud800"),
        lambda: bm.find("\udc00"),
        lambda: bm.reference("a", "\ud800"),
    ):
        unchanged(xml, call, ValueError, None)


def links_probe():
    return probe_module("links")


def test_a_tree_that_moves_after_preparation_is_not_edited():
    probe = links_probe()
    data = body(para(run("Hello world")))
    out, revision = probe.bookmark_race(data, 6, 11, "Intro", False)
    assert revision == 1 and b'w:name="Intro"' in out
    with pytest.raises(ReferenceError, match=STALE_RANGE):
        probe.bookmark_race(data, 6, 11, "Intro", True)


def test_a_series_of_adds_follows_every_edit():
    words = ["añb", "cd", "é𝄞f", "gh", "ij"]
    xml, story, bm = marks("".join(para(run(f"{w} x")) for w in words))
    made = []
    for k, w in enumerate(words[:3]):
        made.append(bm.add(story.find(w), f"m{k}"))
    assert [(b.id, b.name, b.range.text) for b in made] == [
        (0, "m0", "añb"),
        (1, "m1", "cd"),
        (2, "m2", "é𝄞f"),
    ]
    # An edit by other means: the next add sees the renamed marker and the
    # removed one's free id.
    xml.set_attribute(made[0].element_id, W, "name", "renamed", "w")
    unchanged(xml, lambda: bm.add(story.find("gh"), "renamed"), ValueError, "already exists")
    made[1].remove()
    b = bm.add(story.find("gh"), "m1")
    assert (b.id, b.range.text) == (1, "gh")
    unchanged(xml, lambda: bm.add(story.find("ij"), "m1"), ValueError, "already exists")
    b = NativeBookmarks(story).add(story.find("ij"), "m3")
    assert (b.id, b.range.text) == (3, "ij")
    assert story.text == NativeStory(xml, 0).text == "\n".join(f"{w} x" for w in words)
    assert [(b.name, b.range.text) for b in bm.items()] == [
        ("renamed", "añb"),
        ("m2", "é𝄞f"),
        ("m1", "gh"),
        ("m3", "ij"),
    ]


@pytest.mark.parametrize(
    "markers, message",
    [
        (start("x", "dup") + start(2, "new"), "^Invalid bookmark ID$"),
        (start(2, "new") + start("x", "dup"), "^Bookmark name already exists$"),
        (start(2, "dup") + start("x", "other"), "^Invalid bookmark ID$"),
    ],
)
def test_an_invalid_id_refuses_in_document_order(markers, message):
    xml, story, bm = marks(para(run("Hello") + markers))
    for _ in range(2):  # a second add meets the same tree
        unchanged(xml, lambda: bm.add(story.range(0, 1), "new"), ValueError, message)
