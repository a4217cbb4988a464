"""Comment speed against python-docx 1.2 on a generated 100-page document:

- adding 1,000 comments over distinct words (quorvel: a fresh range over the
  word's offset, found once beforehand, since every edit makes older ranges
  stale, then add; python-docx: document.add_comment over the run holding
  the word, the runs collected beforehand);
- reading them back with author and text (quorvel: NativeComments.items
  with author and text; python-docx: document.comments);
- deleting them all (quorvel only; python-docx has no deletion).

Each figure is the best of a few runs, measured in this process; the ratio
is python-docx's time over quorvel's.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_comments.py
"""

import io
import random
import sys
import time
from pathlib import Path

import quorvel._core as core

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import W, package_bytes

WORDS = (
    "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
    "incididunt ut labore et dolore magna aliqua"
).split()
COMMENTS = 1000


def generate(paragraphs=3000, marked=COMMENTS, seed=7):
    """About 100 pages; `marked` paragraphs hold the word "alpha" in a run
    of its own, so both libraries comment on exactly that word."""
    rng = random.Random(seed)
    chosen = set(rng.sample(range(paragraphs), marked))
    body = []
    for i in range(paragraphs):
        runs = []
        for k in range(rng.randint(2, 3)):
            words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(5, 9)))
            props = "<w:rPr><w:b/></w:rPr>" if k == 1 else '<w:rPr><w:sz w:val="22"/></w:rPr>'
            runs.append(f'<w:r>{props}<w:t xml:space="preserve">{words} </w:t></w:r>')
            if k == 0 and i in chosen:
                runs.append("<w:r><w:t>alpha</w:t></w:r>")
        body.append(f"<w:p>{''.join(runs)}</w:p>")
    document = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f'<w:document xmlns:w="{W}"><w:body>' + "".join(body) + "<w:sectPr/></w:body></w:document>"
    )
    return package_bytes(document)


def best(function, repeat=3):
    times = []
    for _ in range(repeat):
        times.append(function())
    return min(times)


def quorvel_run(data):
    package = core.Package(data)
    comments = core.NativeComments(package)
    main = package.xml("/word/document.xml")
    story = core.NativeStory(main, main.root)
    # The words' offsets, found once: comment anchors take no room in the
    # text, so they stay valid while every add makes older ranges stale.
    text = story.text
    offsets, at = [], text.find("alpha")
    while at >= 0:
        offsets.append(at)
        at = text.find("alpha", at + 1)
    assert len(offsets) == COMMENTS
    start = time.perf_counter()
    for at in offsets:
        comments.add(story.range(at, at + 5), "A note on this word", "Ann", "A")
    added = time.perf_counter() - start

    start = time.perf_counter()
    read = [(c.author, c.text) for c in comments.items()]
    reading = time.perf_counter() - start
    assert len(read) == COMMENTS and read[0] == ("Ann", "A note on this word")

    start = time.perf_counter()
    for comment in comments.items():
        comment.delete()
    deleting = time.perf_counter() - start
    assert comments.items() == []
    return added, reading, deleting


def python_docx_run(data):
    import docx

    document = docx.Document(io.BytesIO(data))
    runs = [r for p in document.paragraphs for r in p.runs if r.text == "alpha"]
    assert len(runs) == COMMENTS
    start = time.perf_counter()
    for run in runs:
        document.add_comment(run, text="A note on this word", author="Ann", initials="A")
    added = time.perf_counter() - start
    start = time.perf_counter()
    read = [(c.author, c.text) for c in document.comments]
    reading = time.perf_counter() - start
    assert len(read) == COMMENTS and read[0] == ("Ann", "A note on this word")
    return added, reading


def main():
    data = generate()
    print(f"document: {len(data):,} bytes, {COMMENTS} comments")
    runs = [quorvel_run(data) for _ in range(3)]
    q_add, q_read, q_delete = (min(r[i] for r in runs) for i in range(3))
    try:
        peer = [python_docx_run(data) for _ in range(3)]
        p_add, p_read = (min(r[i] for r in peer) for i in range(2))
    except ImportError:
        p_add = p_read = None
    per = 1e6 / COMMENTS
    print(
        f"quorvel      add {q_add * per:8.1f} us/comment  read {q_read * per:7.2f} us/comment"
        f"  delete {q_delete * per:8.1f} us/comment"
    )
    if p_add is not None:
        print(
            f"python-docx  add {p_add * per:8.1f} us/comment  read {p_read * per:7.2f} us/comment"
        )
        print(
            f"ratio (python-docx / quorvel): add {p_add / q_add:.1f}x, read {p_read / q_read:.1f}x"
        )


if __name__ == "__main__":
    main()
