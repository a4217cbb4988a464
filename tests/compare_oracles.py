"""The four oracles of a comparison, on text: the result's current view reads
as the revised document, its original view as the original document, and
accepting or rejecting every revision gives the revised or the original
text."""

from __future__ import annotations

import quorvel._core as core

MAIN = "/word/document.xml"
DATE = "2024-03-05T12:07:09Z"


def body_story(package, view="current"):
    xml = package.xml(package.main_part)
    return core.NativeStory(xml, xml.root, view)


def text(package, view="current"):
    return body_story(package, view).text


def applied(result, accept):
    """The text of a copy of `result` with every revision accepted or rejected."""
    copy = core.Package(result.bytes())
    story = body_story(copy)
    core.revisions_apply(story, accept)
    assert core.revision_ids(story) == []
    return text(copy)


def check(result, original, revised):
    old, new = text(original), text(revised)
    assert text(result) == new
    assert text(result, "original") == old
    assert applied(result, True) == new
    assert applied(result, False) == old


def compare(original, revised, author="Ann", date=DATE):
    """compare(), the four oracles, and both inputs left as they were."""
    before = (original.bytes(), revised.bytes())
    result = core.compare(original, revised, author, date)
    check(result, original, revised)
    assert (original.bytes(), revised.bytes()) == before
    return result
