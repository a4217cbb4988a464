"""Several threads finding and replacing in one tree: every edit either
applies to the tree it was prepared on or is refused as stale, and the
story's text stays the one a fresh projection gives."""

import threading

from quorvel._core import NativeBookmarks, NativeStory, Xml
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


def test_one_story_read_while_another_thread_edits_through_it():
    # One NativeStory, so one cached view: a reader's finds and texts run
    # while the writer's edits bring that view forward.
    words = [f"k{i:03d}" for i in range(120)]
    xml = Xml(body("".join(para(run(f"{w} filler text")) for w in words)))
    story = NativeStory(xml, 0)
    bookmarks = NativeBookmarks(story)
    done = threading.Event()
    wrong, errors = [], []

    def reader():
        try:
            while not done.is_set():
                for word in ("k0", "filler", "s filler"):
                    found = story.find(word)
                    try:
                        if found is not None and found.text != word:
                            wrong.append((word, found.text))
                    except ReferenceError:
                        pass  # edited in between: the range is stale, as it should be
                text = story.text
                if not text.startswith("k000") or text.count("filler") != len(words):
                    wrong.append(("text", text[:40]))
        except Exception as error:
            errors.append(error)

    def writer():
        try:
            for k, word in enumerate(words):
                found = story.find(word)
                if k % 2:
                    found.replace(word + "s")
                else:
                    bookmarks.add(found, f"b{k}")
        except Exception as error:
            errors.append(error)
        finally:
            done.set()

    threads = [threading.Thread(target=reader), threading.Thread(target=writer)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and wrong == []
    expected = "\n".join(f"{w}{'s' if k % 2 else ''} filler text" for k, w in enumerate(words))
    assert story.text == NativeStory(xml, 0).text == expected
    assert [b.name for b in bookmarks.items()] == [f"b{k}" for k in range(0, len(words), 2)]
