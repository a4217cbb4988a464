"""Tracked text replacement: the old text kept in w:del, the new text in
w:ins, paragraph marks marked deleted or inserted; accepting gives the new
text and rejecting restores the old."""

import re

import pytest

from helpers import DATA
from quorvel._core import (
    NativeStory,
    Package,
    Xml,
    package_stories,
    revision_ids,
    revisions_apply,
    revisions_replace,
)
from text_helpers import W, body, ids, para, run

DATE = "2024-03-05T14:07:09+02:00"


def doc(inner):
    xml = Xml(body(inner))
    return xml, NativeStory(xml, 0)


def views(xml, root=0):
    return NativeStory(xml, root, "current").text, NativeStory(xml, root, "original").text


def replace(story, old, new, start=0):
    found = story.find(old, start) if old else story.range(start, start)
    return revisions_replace(story, found, new, "Ann", DATE)


def kinds(xml, nodes):
    return [
        xml.qname(n)[1] + ("-mark" if xml.qname(xml.parent(n))[1] == "rPr" else "") for n in nodes
    ]


def test_replacing_a_word():
    xml, story = doc(para(run("The cat sat", "<w:rPr><w:i/></w:rPr>")))
    deleted, inserted = replace(story, "cat", "dog")
    assert [xml.attribute(n, W, "id") for n in (deleted, inserted)] == ["0", "1"]
    assert xml.qname(deleted) == (W, "del") and xml.qname(inserted) == (W, "ins")
    paragraph = ids(xml, "w:p")[0]
    assert (
        xml.element_children(paragraph).index(inserted)
        == xml.element_children(paragraph).index(deleted) + 1
    )
    assert xml.subtree_bytes(deleted).decode().count("<w:delText") == 1
    new_run = xml.element_children(inserted)[0]
    assert re.search(
        r"<w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">dog</w:t>",
        xml.subtree_bytes(new_run).decode(),
    )
    texts = [xml.text(t) for t in ids(xml, "w:t")]
    assert texts == ["The ", "dog", " sat"]
    assert views(xml) == ("The dog sat", "The cat sat")
    assert [xml.attribute(n, W, "author") for n in (deleted, inserted)] == ["Ann", "Ann"]
    assert xml.attribute(inserted, W, "date") == "2024-03-05T12:07:09Z"


def test_insertion_only_deletion_only_and_nothing():
    xml, story = doc(para(run("The cat sat")))
    assert kinds(xml, replace(story, "", "x", 4)) == ["ins"]
    assert views(xml) == ("The xcat sat", "The cat sat")
    xml, story = doc(para(run("The cat sat")))
    assert kinds(xml, replace(story, "cat", "")) == ["del"]
    assert views(xml) == ("The  sat", "The cat sat")
    xml, story = doc(para(run("The cat sat")))
    before = xml.bytes()
    assert replace(story, "", "", 2) == []
    assert xml.bytes() == before and xml.revision == 0


def test_new_paragraphs_from_line_breaks():
    xml, story = doc('<w:p><w:pPr><w:jc w:val="right"/></w:pPr>' + run("abc") + "</w:p>")
    old = ids(xml, "w:p")[0]
    result = replace(story, "b", "X\nY")
    assert kinds(xml, result) == ["del", "ins", "ins-mark", "ins"]
    assert [xml.attribute(n, W, "id") for n in result] == ["0", "1", "3", "2"]
    first, second = ids(xml, "w:p")
    assert second == old
    assert NativeStory(xml, first).text == "aX" and NativeStory(xml, second, "current").text == "Yc"
    assert len(ids(xml, "w:jc")) == 2
    assert views(xml) == ("aX\nYc", "abc")


def test_across_two_paragraphs():
    xml, story = doc(para(run("one two")) + para(run("three four")))
    found = story.range(4, 13)  # "two\nthree"
    result = revisions_replace(story, found, "Z", "Ann", DATE)
    assert kinds(xml, result) == ["del", "del", "del-mark", "ins"]
    assert views(xml) == ("one Z four", "one two\nthree four")
    revisions_apply(story, True)
    assert len(ids(xml, "w:p")) == 1 and views(xml) == ("one Z four", "one Z four")


def test_deleted_mark_gets_its_own_properties():
    xml, story = doc(para(run("ab")) + para(run("cd")))
    revisions_replace(story, story.range(1, 4), "", "Ann", DATE)
    first = ids(xml, "w:p")[0]
    properties = xml.element_children(first)[0]
    assert xml.qname(properties) == (W, "pPr")
    (run_properties,) = xml.element_children(properties)
    assert [xml.qname(c)[1] for c in xml.element_children(run_properties)] == ["del"]


@pytest.mark.parametrize("accept", [True, False])
def test_accept_or_reject_after_replacing(accept):
    inner = para(run("alpha beta")) + para(run("gamma delta")) + para(run("epsilon"))
    xml, story = doc(inner)
    revisions_replace(story, story.range(6, 17), "B\nC\nD", "Ann", DATE)
    current, original = views(xml)
    assert original == "alpha beta\ngamma delta\nepsilon"
    revisions_apply(story, accept)
    assert views(xml) == ((current,) * 2 if accept else (original,) * 2)
    assert revision_ids(story) == []


def test_refusals():
    xml, story = doc(para(run("abc")) + para(run("def")))
    with pytest.raises(ValueError, match=r"^Use \\n for paragraph boundaries$"):
        revisions_replace(story, story.range(0, 1), "x\ry", "Ann", DATE)
    paragraph_story = NativeStory(xml, ids(xml, "w:p")[0])
    with pytest.raises(
        NotImplementedError, match="^Tracked paragraph creation requires a containing Story"
    ):
        revisions_replace(paragraph_story, paragraph_story.range(0, 1), "x\ny", "Ann", DATE)
    original = NativeStory(xml, 0, "original")
    with pytest.raises(NotImplementedError, match="^Original text view is read-only$"):
        revisions_replace(story, original.range(0, 1), "x", "Ann", DATE)
    other_xml, other = doc(para(run("abc")))
    with pytest.raises(ValueError, match="^Target is outside this story$"):
        revisions_replace(story, other.range(0, 1), "x", "Ann", DATE)
    with pytest.raises(ValueError, match="^A nonempty author is required$"):
        revisions_replace(story, story.range(0, 1), "x", "", DATE)
    with pytest.raises(ValueError, match="^date requires a timezone-aware datetime$"):
        revisions_replace(story, story.range(0, 1), "x", "Ann", "2024-03-05")
    assert xml.revision == 0
    stale = story.range(0, 1)
    replace(story, "a", "x")
    with pytest.raises(ReferenceError, match="^Text range is stale; find or select it again$"):
        revisions_replace(story, stale, "y", "Ann", DATE)


def test_lone_surrogates_and_argument_types():
    xml, story = doc(para(run("abc")))
    for text, author in (("x\ud800", "Ann"), ("x", "A\udfff")):
        with pytest.raises(ValueError):
            revisions_replace(story, story.range(0, 1), text, author, DATE)
    with pytest.raises(TypeError) as raised:
        revisions_replace(story, (0, 1), "x", "Ann", DATE)
    assert raised.value.__notes__ == ["while processing 'span'"]
    assert xml.revision == 0


def test_ids_skip_those_in_use():
    xml, story = doc(
        para('<w:bookmarkStart w:id="0" w:name="a"/><w:bookmarkEnd w:id="2"/>' + run("abc"))
    )
    result = replace(story, "b", "X")
    assert [xml.attribute(n, W, "id") for n in result] == ["1", "3"]


def ancestors(xml, node):
    while (node := xml.parent(node)) is not None:
        yield node


CORPUS = [
    "corpus/word2007-nested-tables-numbering.docx",
    "corpus/word2010-fields-simple.docx",
    "corpus/word2016-hyperlinks-bookmarks.docx",
    "corpus/libreoffice7-rtl-table.docx",
    "corpus/word2010-headers-odd-even-first-page.docx",
    "corpus/word2010-numbering-complex-lists.docx",
    "corpus-features/bookmark--bookmark-whole-text.docx",
]


@pytest.mark.parametrize("name", CORPUS)
def test_every_body_paragraph_of_corpus_documents(name):
    path = DATA / name
    package = Package(path.read_bytes())
    (part, node), *_ = [
        (p, n) for p, n in package_stories(package) if p.xml.qname(n) == (W, "document")
    ]
    xml = part.xml
    (body_id,) = [c for c in xml.element_children(node) if xml.qname(c) == (W, "body")]
    assert revision_ids(NativeStory(xml, body_id)) == []
    done = 0
    # every paragraph of the body, those in table cells included
    body_paragraphs = [p for p in ids(xml, "w:p") if body_id in ancestors(xml, p)]
    for paragraph in body_paragraphs:
        story = NativeStory(xml, paragraph)
        text = story.text
        if not text.strip() or "\ufffc" in text:
            continue
        try:
            revisions_replace(
                story, story.range(0, len(text)), text.upper()[::-1] + "!", "Ann", DATE
            )
        except NotImplementedError:
            continue  # fields, hyperlinks and opaque content the text model refuses
        assert (story.text, NativeStory(xml, paragraph, "original").text) == (
            text.upper()[::-1] + "!",
            text,
        )
        done += 1
    assert done > 0
    current, original = views(xml, node)
    rejected = Xml(xml.bytes())
    revisions_apply(NativeStory(rejected, rejected.root), False)
    assert NativeStory(rejected, rejected.root).text == original
    assert original == NativeStory(Package(path.read_bytes()).xml(part.uri), node).text
    revisions_apply(NativeStory(xml, node), True)
    assert views(xml, node) == (current, current)


@pytest.mark.parametrize(
    "properties", ["<w:pPr><w:bogus/></w:pPr>", "<w:pPr><w:rPr><w:bogus/></w:rPr></w:pPr>"]
)
def test_mark_that_cannot_be_placed_is_refused_before_any_change(properties):
    xml, story = doc("<w:p>" + properties + run("ab") + "</w:p>" + para(run("cd")))
    before = xml.bytes()
    with pytest.raises(ValueError, match="has no unambiguous slot in"):
        revisions_replace(story, story.range(1, 4), "Z", "Ann", DATE)
    assert xml.revision == 0 and xml.bytes() == before
