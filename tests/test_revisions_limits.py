"""Tracked-change operations at the one-million node limit: applying
revisions allocates nothing and succeeds; operations that must add nodes
are refused before the first change, leaving the tree and its revision as
they were."""

import pytest
from lxml import etree

from quorvel._core import (
    NativeStory,
    Xml,
    revision_ids,
    revisions_apply,
    revisions_format,
    revisions_replace,
)
from text_helpers import W, body, ids, para, run

LIMIT = 1_000_000
MARK = 'w:id="{}" w:author="A" w:date="2024-01-01T00:00:00Z"'
CONTENT = (
    para(
        run("a")
        + f"<w:ins {MARK.format(1)}>"
        + run("b")
        + "</w:ins>"
        + f"<w:del {MARK.format(2)}><w:r><w:delText>c</w:delText></w:r></w:del>"
    )
    + f"<w:p><w:pPr><w:rPr><w:del {MARK.format(3)}/></w:rPr></w:pPr>{run('d')}</w:p>"
    + para(run("fg"))
    + para(run("hi"))
    + para(
        f'<w:r><w:rPr><w:b/><w:rPrChange {MARK.format(4)}><w:rPr><w:i/><w:sz w:val="20"/></w:rPr>'
        "</w:rPrChange></w:rPr><w:t>e</w:t></w:r>"
    )
)


def slots(data):
    """Nodes the parser makes: elements and non-empty texts (no white space here)."""
    count = 0
    for element in etree.fromstring(data).iter():
        count += 1 + bool(element.text) + bool(element.tail)
    return count


def at_limit(inner):
    """A tree holding `inner` and enough empty paragraphs to fill every slot."""
    filler = LIMIT - slots(body(inner + "<w:p/>")) + 1
    data = body(inner + "<w:p/>" * filler)
    with pytest.raises(ValueError, match="one-million"):
        Xml(body(inner + "<w:p/>" * (filler + 1)))
    return Xml(data)


@pytest.fixture(scope="module")
def full_tree_bytes():
    return at_limit(CONTENT).bytes()


@pytest.mark.parametrize("accept", [True, False])
def test_applying_every_revision_at_the_node_limit(full_tree_bytes, accept):
    xml = Xml(full_tree_bytes)
    story = NativeStory(xml, 0)
    head = NativeStory(xml, 0, "current" if accept else "original").text[:8]
    assert len(revision_ids(story)) == 4
    assert revisions_apply(story, accept) == 4
    assert revision_ids(story) == []
    assert NativeStory(xml, 0).text[:8] == NativeStory(xml, 0, "original").text[:8] == head


def test_formatting_at_the_node_limit_changes_nothing(full_tree_bytes):
    xml = Xml(full_tree_bytes)
    story = NativeStory(xml, 0)
    run_id = ids(xml, "w:r")[0]
    with pytest.raises(ValueError, match="^XML exceeds the one-million allocated-node limit$"):
        revisions_format(story, run_id, f'<w:rPr xmlns:w="{W}"><w:b/></w:rPr>'.encode(), "Ann")
    assert xml.revision == 0 and xml.bytes() == full_tree_bytes


@pytest.mark.parametrize("new", ["X", "X\nY", ""])
def test_replacing_at_the_node_limit_changes_nothing(full_tree_bytes, new):
    xml = Xml(full_tree_bytes)
    story = NativeStory(xml, 0)
    start = story.find("fg").start
    span = story.range(start + 1, start + 4)  # "g", the paragraph mark and "h"
    with pytest.raises(ValueError, match="^XML exceeds the one-million allocated-node limit$"):
        revisions_replace(story, span, new, "Ann")
    assert xml.revision == 0 and xml.bytes() == full_tree_bytes
