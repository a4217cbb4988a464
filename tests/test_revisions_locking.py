"""The long revision functions let other Python threads run while they
work: they release the interpreter lock before taking the tree's lock."""

import sys
import threading
import time

import pytest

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


def progress_during(prepare, call):
    """How far another Python thread counts while call(prepare()) runs, on the
    first of a few attempts where it moves at all. Forced thread switches are
    put off, so the counter moves only while the call has released the
    interpreter lock."""
    progress = 0
    stop = False

    def count():
        nonlocal progress
        while not stop:
            progress += 1
            time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    worker = threading.Thread(target=count)
    try:
        worker.start()
        for _ in range(10):
            prepared = prepare()
            before = progress
            call(prepared)
            moved = progress - before
            if moved:
                break
    finally:
        stop = True
        worker.join()
        sys.setswitchinterval(interval)
    return moved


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
    assert progress_during(lambda: None, lambda _: sum(range(2_000_000))) == 0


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
    assert progress_during(story_of(tracked()), call) > 0
