"""Text extraction, find and find-and-replace speed against python-docx and
docx2python, on a generated 100-page document and on the largest corpus
document, and how find loops grow with the body.

- extraction: from the package bytes to the text of every body paragraph
  (python-docx: "\\n".join(p.text for p in doc.paragraphs); docx2python:
  its text property; quorvel: the body story's text);
- replacement: one word replaced at 1,000 places (quorvel: find, replace,
  find again from the result's end, since every edit makes ranges stale;
  python-docx: run-level replacement of the runs holding the word;
  docx2python reads only), open included, then open and save included;
- growth: a loop of find(literal, previous.end) over every occurrence, and
  the same loop replacing each (with a word of the same length and a
  longer one), on a body and on one 8 times longer (375 and 3,000
  paragraphs; the replacement loops also on 1,000 and 8,000).

The generated paragraphs are built the way Word writes plain prose: a
formatted run (bold, with its own size) then a plain run, the word to
replace in either.

Run: PYTHONPATH=build/<dir> .venv/bin/python -P bench/bench_text.py
"""

import io
import random
import sys
import time
import zipfile
from pathlib import Path

import quorvel._core as core

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import CORPUS, R, W, best, package_bytes

LARGEST = CORPUS / "large-word2013-12mb-document-xml.docx"
WORDS = (
    "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore "
    "et dolore magna aliqua"
).split()


def generate(paragraphs=3000, marked=1000, seed=5):
    """About 100 pages of paragraphs of a formatted run then a plain run;
    `marked` of them hold the word "alpha" once, in one run or the other."""
    rng = random.Random(seed)
    chosen = set(rng.sample(range(paragraphs), marked))
    body = []
    for i in range(paragraphs):
        runs = [
            [rng.choice(WORDS) for _ in range(rng.randint(2, 5))],
            [rng.choice(WORDS) for _ in range(rng.randint(12, 24))],
        ]
        if i in chosen:
            words = runs[rng.randint(0, 1)]
            words.insert(rng.randint(0, len(words)), "alpha")
        formatted, plain = (" ".join(words) for words in runs)
        body.append(
            '<w:p><w:pPr><w:spacing w:after="120"/></w:pPr>'
            '<w:r><w:rPr><w:b/><w:sz w:val="24"/></w:rPr>'
            f'<w:t xml:space="preserve">{formatted} </w:t></w:r>'
            f"<w:r><w:t>{plain}</w:t></w:r></w:p>"
        )
    document = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>'
        + "".join(body)
        + "<w:sectPr/></w:body></w:document>"
    )
    return package_bytes(document)


def body_story(data):
    package = core.Package(data)
    xml = package.xml(package.main_part)
    body = next(i for i in xml.element_children(xml.root) if tuple(xml.qname(i)) == (W, "body"))
    return package, core.NativeStory(xml, body)


def quorvel_text(data):
    return body_story(data)[1].text


def docx_text(data):
    import docx

    return "\n".join(p.text for p in docx.Document(io.BytesIO(data)).paragraphs)


def docx2python_text(data):
    from docx2python import docx2python

    with docx2python(io.BytesIO(data)) as extracted:
        return extracted.text


def quorvel_replace(data, word, replacement, count, save=False):
    package, story = body_story(data)
    done = quorvel_replace_story(story, word, replacement, count)
    if save:
        package.bytes()
    return done


def docx_replace(data, word, replacement, count, save=False):
    import docx

    document = docx.Document(io.BytesIO(data))
    done = 0
    for paragraph in document.paragraphs:
        for run in paragraph.runs:
            while done < count and word in run.text:
                run.text = run.text.replace(word, replacement, 1)
                done += 1
    if save:
        document.save(io.BytesIO())
    return done


def report(title, rows):
    print(title)
    ours = rows[0][1]
    for name, seconds in rows:
        ratio = "" if name == "quorvel" or seconds is None else f"  ({seconds / ours:.1f}x quorvel)"
        shown = "n/a (read-only)" if seconds is None else f"{seconds * 1000:9.1f} ms"
        print(f"  {name:12} {shown}{ratio}")


def run_document(label, data, word, replacement, repeat):

    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        size = archive.getinfo("word/document.xml").file_size
    print(f"== {label}: {len(data) / 1e6:.1f} MB package, document part {size / 1e6:.1f} MB")
    report(
        "text of every body paragraph",
        [
            ("quorvel", best(lambda: quorvel_text(data), repeat * 4)),
            ("python-docx", best(lambda: docx_text(data), repeat)),
            ("docx2python", best(lambda: docx2python_text(data), 1)),
        ],
    )
    places = quorvel_replace(data, word, replacement, 1000)
    peer = docx_replace(data, word, replacement, 1000)
    for save in (False, True):
        what = "open, replace and save" if save else "open and replace"
        rounds = max(1, repeat // 2)
        report(
            f"{what}: {word!r} at {places} places (python-docx: {peer})",
            [
                (
                    "quorvel",
                    best(lambda: quorvel_replace(data, word, replacement, 1000, save), rounds),
                ),
                (
                    "python-docx",
                    best(lambda: docx_replace(data, word, replacement, 1000, save), rounds),
                ),
                ("docx2python", None),
            ],
        )
    _, story = body_story(data)
    loop = time.perf_counter()
    quorvel_replace_story(story, word, replacement, 1000)
    print(f"  quorvel replacement loop alone: {(time.perf_counter() - loop) * 1000:.1f} ms")


def quorvel_replace_story(story, word, replacement, count):
    done, start = 0, 0
    while done < count:
        found = story.find(word, start)
        if found is None:
            return done
        try:
            start = found.replace(replacement).end
        except NotImplementedError:
            start = found.end
            continue
        done += 1
    return done


def find_loop(data, word):
    """Every occurrence through find(word, previous.end); the story is
    projected before the clock starts."""
    _, story = body_story(data)
    assert story.text
    start = time.perf_counter()
    found, at = 0, 0
    while (hit := story.find(word, at)) is not None:
        at = hit.end
        found += 1
    return time.perf_counter() - start, found


def replace_loop(data, word, replacement):
    _, story = body_story(data)
    assert story.text
    start = time.perf_counter()
    done = quorvel_replace_story(story, word, replacement, 1 << 30)
    return time.perf_counter() - start, done


def growth():
    """Loop times on 375 and on 3,000 paragraphs (every third holding the
    word), and the replacement loops on 1,000 and 8,000: linear loops grow
    about 8 times."""
    small, large = (generate(n, n // 3) for n in (375, 3000))
    print("== growth with the body, 8x longer")
    loops = [
        ("find loop", lambda data: find_loop(data, "alpha")),
        ("find + replace loop, same length", lambda data: replace_loop(data, "alpha", "omega")),
        ("find + replace loop, longer", lambda data: replace_loop(data, "alpha", "omega-x")),
    ]
    for label, call in loops:
        (a, n), (b, m) = (min(call(data) for _ in range(5)) for data in (small, large))
        print(
            f"  {label:34} {a * 1000:8.2f} ms ({n})  {b * 1000:8.2f} ms ({m})  growth {b / a:5.1f}x"
        )
    # Larger bodies, where shifting the offsets of every row after each
    # edit would show.
    small, large = (generate(n, n // 3) for n in (1000, 8000))
    print("== growth from 1,000 to 8,000 paragraphs")
    for label, call in loops[1:]:
        (a, n), (b, m) = (min(call(data) for _ in range(3)) for data in (small, large))
        print(
            f"  {label:34} {a * 1000:8.2f} ms ({n})  {b * 1000:8.2f} ms ({m})  growth {b / a:5.1f}x"
        )


def main():
    run_document("generated 100-page document", generate(), "alpha", "omega", 5)
    growth()
    if LARGEST.exists():
        run_document(
            f"largest corpus document ({LARGEST.name})", LARGEST.read_bytes(), "не", "НЕ", 3
        )


if __name__ == "__main__":
    main()
