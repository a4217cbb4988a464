"""A story object read before an edit reads, after it, what a fresh story
and the reopened package read: through every entry point that edits a
story, on trees with content before w:pPr, paragraph-mark revisions and a
field. The tests run with the view check on (carried caches compared with a
fresh projection inside each edit step), through the text probe."""

import os
import subprocess
import sys

import pytest

from quorvel._core import (
    NativeBookmarks,
    NativeComments,
    NativeFootnotes,
    NativeHyperlinks,
    NativeStory,
    Package,
    Table,
    join_pair,
    revisions_apply,
    revisions_format,
    revisions_replace,
    split,
)
from text_helpers import W, probe

URL = "http://example.com/"
DATE = "2021-01-01T00:00:00Z"
DELETED_MARK = f'<w:pPr><w:rPr><w:del w:id="9" w:author="B" w:date="{DATE}"/></w:rPr></w:pPr>'


def r(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def field(instruction, result):
    return (
        '<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
        f'<w:r><w:instrText xml:space="preserve">{instruction}</w:instrText></w:r>'
        '<w:r><w:fldChar w:fldCharType="separate"/></w:r>'
        f"{r(result)}"
        '<w:r><w:fldChar w:fldCharType="end"/></w:r>'
    )


# The tree: a deleted paragraph mark whose w:pPr stands after a run.
REPRODUCER = f"<w:p>{r('ab')}{DELETED_MARK}{r('cd')}</w:p><w:p>{r('ef')}</w:p>"

# Content before w:pPr with a deleted mark (joins "abcd" to the next
# paragraph), a field, a deleted mark in its usual place, a plain paragraph:
# "abcdef 7 gh\nijkl mn\nop" and "today abcdef gh\nijkl mn\nop".
TREES = {
    "pPr after runs": (
        f"<w:p>{r('ab')}{DELETED_MARK}{r('cd')}</w:p>"
        f"<w:p>{r('ef ')}{field(' PAGE ', '7')}{r(' gh')}</w:p>"
        f"<w:p>{DELETED_MARK}{r('ij')}</w:p>"
        f"<w:p>{r('kl mn')}</w:p>"
        f"<w:p>{r('op')}</w:p>"
    ),
    "field first": (
        f"<w:p>{field(' DATE ', 'today')}{r(' ab')}{DELETED_MARK}{r('cd')}</w:p>"
        f"<w:p>{r('ef gh')}</w:p>"
        f"<w:p>{DELETED_MARK}{r('ij')}</w:p>"
        f"<w:p>{r('kl mn')}</w:p>"
        f"<w:p>{r('op')}</w:p>"
    ),
}


@pytest.fixture(autouse=True)
def views_checked():
    """The view check on for each test (when the probe is built), restored
    afterwards."""
    try:
        text_probe = probe()
    except pytest.skip.Exception:
        yield
        return
    previous = text_probe.check_views(True)
    try:
        yield
    finally:
        text_probe.check_views(previous)


def document(inner):
    """A new package whose main part holds `inner` in its body; the tree, the
    package and a story over the body whose projection is cached."""
    package = Package.new()
    xml = package.xml(package.main_part)
    xml.replace(f'<w:document xmlns:w="{W}"><w:body>{inner}</w:body></w:document>'.encode())
    story = NativeStory(xml, body_of(xml))
    assert story.text  # the projection cached before any edit
    return package, xml, story


def body_of(xml):
    return next(n for n in xml.element_ids() if xml.qname(n) == (W, "body"))


def paragraphs(xml):
    return [n for n in xml.element_ids() if xml.qname(n) == (W, "p")]


def element(xml, local, nth=0):
    return [n for n in xml.element_ids() if xml.qname(n) == (W, local)][nth]


def finds(story, text):
    """find() of every distinct two-character piece of `text`, from the start
    and from its middle."""
    pieces = sorted({text[i : i + 2] for i in range(len(text) - 1)})
    half = len(text) // 2
    out = []
    for piece in pieces:
        for start in (0, half):
            hit = story.find(piece, start)
            out.append((piece, start, None if hit is None else (hit.start, hit.end)))
    return out


def assert_fresh(package, xml, story):
    """The story object reads what a fresh story and the reopened package read."""
    fresh = NativeStory(xml, story.element_id)
    reopened_xml = Package(package.bytes()).xml(package.main_part)
    reopened = NativeStory(reopened_xml, body_of(reopened_xml))
    assert story.text == fresh.text == reopened.text
    expected = finds(fresh, fresh.text)
    assert finds(story, fresh.text) == expected
    assert finds(reopened, fresh.text) == expected


def test_hyperlink_over_a_mark_stands_after_runs_leaves_no_stale_story():
    package, xml, story = document(REPRODUCER)
    assert story.text == "abcdef"
    NativeHyperlinks(package, story).add(story.range(1, 3), URL)
    fresh = NativeStory(xml, story.element_id)
    assert story.text == fresh.text
    assert story.find("ef").start == fresh.find("ef").start
    assert_fresh(package, xml, story)
    # Later edits through the same story read the tree as it is.
    story.find("ef").replace("EF")
    story.find("d").replace("xyz")
    assert_fresh(package, xml, story)


def hyperlink_then_remove(package, xml, story, span):
    NativeHyperlinks(package, story).add(span, URL).remove()


def bookmark_then_remove(package, xml, story, span):
    NativeBookmarks(story).add(span, "mark").remove()


def comment_then_delete(package, xml, story, span):
    NativeComments(package).add(span, "note", "Ann").delete()


def comments_twice(package, xml, story, span):
    """Two adds through one collection: the second brings the id census
    forward over both trees."""
    comments = NativeComments(package)
    comments.add(span, "one", "Ann")
    comments.add(story.find("op"), "two", "Ann")


def bookmarks_twice(package, xml, story, span):
    bookmarks = NativeBookmarks(story)
    bookmarks.add(span, "one")
    bookmarks.add(story.find("op"), "two")


def footnote(package, xml, story, span):
    NativeFootnotes(package).add(
        span, [f'<w:p xmlns:w="{W}"><w:r><w:t>n</w:t></w:r></w:p>'.encode()]
    )


def xml_set_text(package, xml, story, span):
    text = next(n for n in xml.element_ids() if xml.qname(n) == (W, "t"))
    xml.set_text(xml.children(text)[0], "Q")


def xml_move_mark(package, xml, story, span):
    """The first paragraph's w:pPr moved to the end of its content."""
    first = paragraphs(xml)[0]
    properties = next(c for c in xml.element_children(first) if xml.qname(c) == (W, "pPr"))
    xml.move_node(properties, first, xml.child_count(first))


def xml_delete_mark(package, xml, story, span):
    xml.delete(element(xml, "pPr"))


def xml_insert_paragraph(package, xml, story, span):
    xml.insert_xml(body_of(xml), 1, f'<w:p xmlns:w="{W}"><w:r><w:t>new</w:t></w:r></w:p>'.encode())


# (name, the text a span is found by (None: no span), the edit)
EDITS = [
    ("replace in a run", "kl", lambda p, x, s, span: span.replace("KLM")),
    ("replace across w:pPr", "bc", lambda p, x, s, span: span.replace("X")),
    ("replace deleting", "cd", lambda p, x, s, span: span.replace("")),
    ("replace over paragraphs", "h\ni", lambda p, x, s, span: span.replace("J-K")),
    ("replace with a break", "mn", lambda p, x, s, span: span.replace("m\nn")),
    ("split", None, lambda p, x, s, span: split(x, paragraphs(x)[3], 1)),
    ("join_pair", None, lambda p, x, s, span: join_pair(x, *paragraphs(x)[3:5])),
    ("bookmark add", "bc", lambda p, x, s, span: NativeBookmarks(s).add(span, "mark")),
    ("bookmark add, plain", "kl", lambda p, x, s, span: NativeBookmarks(s).add(span, "mark")),
    ("bookmark add twice", "kl", bookmarks_twice),
    ("bookmark remove", "kl", bookmark_then_remove),
    ("hyperlink add", "bc", lambda p, x, s, span: NativeHyperlinks(p, s).add(span, URL)),
    ("hyperlink add, plain", "kl", lambda p, x, s, span: NativeHyperlinks(p, s).add(span, URL)),
    ("hyperlink remove", "kl", hyperlink_then_remove),
    ("comment add", "kl", lambda p, x, s, span: NativeComments(p).add(span, "note", "Ann")),
    ("comment add over w:pPr", "bc", lambda p, x, s, span: NativeComments(p).add(span, "n", "A")),
    ("comment add twice", "kl", comments_twice),
    ("comment delete", "kl", comment_then_delete),
    ("footnote add", "kl", footnote),
    (
        "revisions_replace",
        "kl",
        lambda p, x, s, span: revisions_replace(s, span, "KL", "Ann", DATE),
    ),
    ("revisions_apply accept", None, lambda p, x, s, span: revisions_apply(s, True)),
    ("revisions_apply reject", None, lambda p, x, s, span: revisions_apply(s, False)),
    (
        "revisions_format",
        None,
        lambda p, x, s, span: revisions_format(
            s, element(x, "r"), f'<w:rPr xmlns:w="{W}"><w:b/></w:rPr>'.encode(), "Ann", DATE
        ),
    ),
    ("xml set_text", None, xml_set_text),
    ("xml move w:pPr", None, xml_move_mark),
    ("xml delete w:pPr", None, xml_delete_mark),
    ("xml insert paragraph", None, xml_insert_paragraph),
]


@pytest.mark.parametrize("tree", TREES.values(), ids=TREES.keys())
@pytest.mark.parametrize("name, literal, edit", EDITS, ids=[e[0] for e in EDITS])
def test_story_reads_fresh_after_each_entry_point(tree, name, literal, edit):
    package, xml, story = document(tree)
    span = story.find(literal) if literal else None
    assert literal is None or span is not None
    edit(package, xml, story, span)
    assert_fresh(package, xml, story)
    # A run-level edit after it, through the same story object: the cache
    # it carries forward starts from whatever the first edit left.
    story.find("ef").replace("EF")
    assert_fresh(package, xml, story)


def test_table_edits_in_a_row_leave_the_model_of_a_fresh_table():
    """Each edit brings the table's grid model forward; the view check
    compares it with the edited tree inside every step."""
    _, xml, story = document(f"<w:p>{r('x')}</w:p>")
    table = Table.add(xml, story.element_id, [["a", "b"], ["c", "d"]], [100, 100])
    table.insert_row(1, ["e", "f"])
    table.insert_column(0)
    table.delete_row(0)
    table.insert_row(2)
    table.delete_column(-1)
    fresh = Table(xml, table.node_id)
    assert table.rows == fresh.rows and len(fresh.rows) == 3
    assert [table.cells(i) for i in range(3)] == [fresh.cells(i) for i in range(3)]
    assert [len(fresh.cells(i)) for i in range(3)] == [2, 2, 2]
    assert story.text == NativeStory(xml, story.element_id).text


def test_carried_view_that_differs_from_the_tree_is_caught():
    text_probe = probe()
    data = f'<w:body xmlns:w="{W}">{"".join(f"<w:p>{r(t)}</w:p>" for t in ("ab", "cd"))}</w:body>'
    data = data.encode()
    assert text_probe.carry_view(data) == "ab\ncd"
    with pytest.raises(BaseException) as raised:
        text_probe.carry_view(data, "xy")
    assert not isinstance(raised.value, Exception)  # the panic exception
    assert str(raised.value) == (
        "Cached story view of story element 0 (w:body) differs from the tree at offset 3"
    )
    # Unchecked, the same corruption goes unseen: the check is what caught it.
    text_probe.check_views(False)
    assert text_probe.carry_view(data, "xy") == "ab\nxy"


@pytest.mark.parametrize("value, on", [("1", True), ("yes", True), ("0", False), ("", False)])
def test_switch_starts_from_the_environment(value, on):
    module = probe().__name__
    code = f"import {module} as p; print(p.check_views(False))"
    env = {**os.environ, "QUORVEL_CHECK_VIEWS": value}
    out = subprocess.run(
        [sys.executable, "-P", "-c", code],
        env={**env, "PYTHONPATH": os.pathsep.join(sys.path)},
        capture_output=True,
        text=True,
        check=True,
    )
    assert out.stdout.strip() == str(on)
