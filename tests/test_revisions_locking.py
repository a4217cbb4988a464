"""The long revision functions let other Python threads run while they
work: they release the interpreter lock before taking the tree's lock."""

import sys

import pytest

from helpers import progress_during
from quorvel._core import (
    NativeStory,
    Xml,
    revision_ids,
    revisions_apply,
    revisions_format,
    revisions_replace,
)
from text_helpers import W, body

pytestmark = pytest.mark.skipif(
    not getattr(sys, "_is_gil_enabled", lambda: True)(), reason="free-threaded: no interpreter lock"
)
MARK = 'w:author="A" w:date="2024-01-01T00:00:00Z"'


def tracked(paragraphs=3000):
    inner = "".join(
        f'<w:p><w:r><w:t>keep {i} </w:t></w:r><w:ins w:id="{2 * i}" {MARK}><w:r><w:t>new</w:t></w:r></w:ins>'
        f'<w:del w:id="{2 * i + 1}" {MARK}><w:r><w:delText>old</w:delText></w:r></w:del></w:p>'
        for i in range(paragraphs)
    )
    return body(inner)


def story_of(data):
    return lambda: NativeStory(Xml(data), 0)


def test_control_keeps_the_lock():
    assert progress_during(lambda: sum(range(2_000_000))) == 0


@pytest.mark.parametrize(
    "call",
    [
        revision_ids,
        lambda story: revisions_apply(story, True),
        lambda story: revisions_apply(story, False),
        lambda story: revisions_replace(story, story.find("keep 2999"), "kept", "Ann"),
        lambda story: revisions_format(
            story,
            story.xml.element_children(story.xml.element_children(0)[-1])[0],
            f'<w:rPr xmlns:w="{W}"><w:b/></w:rPr>'.encode(),
            "Ann",
        ),
    ],
    ids=["revision_ids", "accept_all", "reject_all", "revisions_replace", "revisions_format"],
)
def test_long_functions_release_the_interpreter_lock(call):
    assert progress_during(call, story_of(tracked())) > 0
