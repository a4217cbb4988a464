"""Text extraction and find-and-replace speed against python-docx and
docx2python, on a generated 100-page document and on the largest corpus
document.

- extraction: from the package bytes to the text of every body paragraph
  (python-docx: "\\n".join(p.text for p in doc.paragraphs); docx2python:
  its text property; quorvel: the body story's text);
- replacement: one word replaced at 1,000 places (quorvel: find, replace,
  find again from the result's end, since every edit makes ranges stale;
  python-docx: run-level replacement of the runs holding the word;
  docx2python reads only).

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
    """About 100 pages: paragraphs of two or three formatted runs, `marked`
    of them holding the word "alpha" once."""
    rng = random.Random(seed)
    chosen = set(rng.sample(range(paragraphs), marked))
    body = []
    for i in range(paragraphs):
        runs = []
        for k in range(rng.randint(2, 3)):
            words = [rng.choice(WORDS) for _ in range(rng.randint(5, 9))]
            if k == 0 and i in chosen:
                words.insert(2, "alpha")
            props = "<w:rPr><w:b/></w:rPr>" if k == 1 else '<w:rPr><w:sz w:val="22"/></w:rPr>'
            runs.append(f'<w:r>{props}<w:t xml:space="preserve">{" ".join(words)} </w:t></w:r>')
        body.append(f'<w:p><w:pPr><w:spacing w:after="120"/></w:pPr>{"".join(runs)}</w:p>')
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


def quorvel_replace(data, word, replacement, count):
    _, story = body_story(data)
    done, start = 0, 0
    while done < count:
        found = story.find(word, start)
        if found is None:
            break
        try:
            start = found.replace(replacement).end
        except NotImplementedError:
            start = found.end
            continue
        done += 1
    return done


def docx_replace(data, word, replacement, count):
    import docx

    document = docx.Document(io.BytesIO(data))
    done = 0
    for paragraph in document.paragraphs:
        for run in paragraph.runs:
            while done < count and word in run.text:
                run.text = run.text.replace(word, replacement, 1)
                done += 1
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
            ("docx2python", best(lambda: docx2python_text(data), repeat)),
        ],
    )
    places = quorvel_replace(data, word, replacement, 1000)
    peer = docx_replace(data, word, replacement, 1000)
    report(
        f"replace {word!r} at {places} places (python-docx: {peer}), open included",
        [
            (
                "quorvel",
                best(lambda: quorvel_replace(data, word, replacement, 1000), max(1, repeat // 2)),
            ),
            (
                "python-docx",
                best(lambda: docx_replace(data, word, replacement, 1000), max(1, repeat // 2)),
            ),
            ("docx2python", None),
        ],
    )
    _, story = body_story(data)
    loop = time.perf_counter()
    quorvel_replace_story(story, word, replacement)
    print(f"  quorvel replacement loop alone: {(time.perf_counter() - loop) * 1000:.1f} ms")


def quorvel_replace_story(story, word, replacement):
    done, start = 0, 0
    while done < 1000:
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


def main():
    run_document("generated 100-page document", generate(), "alpha", "omega", 5)
    if LARGEST.exists():
        run_document(
            f"largest corpus document ({LARGEST.name})", LARGEST.read_bytes(), "не", "НЕ", 3
        )


if __name__ == "__main__":
    main()
