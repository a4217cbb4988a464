"""Several threads finding and replacing in one tree: every edit either
applies to the tree it was prepared on or is refused as stale, and the
story's text stays the one a fresh projection gives."""

import threading

from quorvel._core import NativeStory, Xml
from text_helpers import body, para, run


def test_concurrent_find_and_replace():
    xml = Xml(body("".join(para(run(f"w{i} alpha beta gamma")) for i in range(200))))
    errors, applied, stories = [], [], []
    barrier = threading.Barrier(4)

    def worker(word):
        story = NativeStory(xml, 0)
        stories.append(story)
        barrier.wait()
        done = 0
        try:
            for _ in range(5000):
                found = story.find(word)
                if found is None:
                    break
                try:
                    found.replace(word.upper())
                    done += 1
                except ReferenceError as stale:
                    assert str(stale) == "Text range is stale; find or select it again"
        except Exception as error:
            errors.append(error)
        applied.append(done)

    threads = [threading.Thread(target=worker, args=(w,)) for w in ("alpha", "beta", "gamma", "w1")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    text = NativeStory(xml, 0).text
    assert sum(applied) == 600 + 111
    for word in ("alpha", "beta", "gamma"):
        assert word not in text and text.count(word.upper()) == 200
    assert all(story.text == text for story in stories)
    Xml(xml.bytes())
