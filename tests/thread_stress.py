"""Readers and writers on shared trees and packages, for the ThreadSanitizer
run (scripts/tsan.sh) and on its own:

    python tests/thread_stress.py [--seconds N] [--scenario NAME ...]

Each scenario runs its threads for N seconds (default 10) on one package:
reader threads read text, find, bookmarks, comments, tables, `analyze` and
`validate_package` while writer threads edit the same trees (replace what
`find` found, add bookmarks, comments and footnotes, insert and delete table
rows and columns, edit and replace parts). Readers and writers check what
they can:

- a range that `find` returned holds the literal;
- a story's text equals a fresh NativeStory's text read in the same
  revision of the tree (a read that an edit overtook is not compared);
- bookmark names and comment counts only grow (nothing removes them), a
  comment's text is the one its writer gave, and a bookmark a writer added
  is found again;
- a footnote's reference follows the word it was added at;
- every row of a rectangular table has as many cells as the others;
- `analyze` gives one report per revision of the tree.

A refusal that a concurrent edit explains (a stale range) is counted, not
failed; any other exception, and any wrong answer, is counted as a fault and
makes the exit status 1. QUORVEL_CHECK_VIEWS=1 in the environment switches on
the module's own check of its carried views (read when the module loads).
"""

from __future__ import annotations

import argparse
import collections
import json
import os
import re
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import minidocx
from helpers import CORPUS, W
from quorvel._core import (
    NativeBookmarks,
    NativeComments,
    NativeFootnotes,
    NativeProperties,
    NativeStory,
    Package,
    Table,
    analyze,
    validate_package,
)

LARGE = "large-word2010-118-pages-mixed.docx"
# Documents with comments, notes, tracked changes, content controls, several
# headers and the Strict namespaces: many parts that depend on each other.
# (The text model reads transitional documents only: the edited ones.)
EDITED = [
    LARGE,
    "word2013-all-features.docx",
    "word2007-footnotes-endnotes-in-table.docx",
    "word2010-track-moves-insdel-rprchange.docx",
    "libreoffice6-comment.docx",
]
VALIDATED = [*EDITED, "strict-word2013-all-features.docx"]
MAIN = "/word/document.xml"
CUSTOM = "/customXml/stress.xml"


class Tally:
    """Counts shared by the threads of one scenario."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = collections.Counter()
        self.faults = []

    def add(self, key, n=1):
        with self.lock:
            self.counts[key] += n

    def fault(self, text):
        with self.lock:
            self.counts["faults"] += 1
            if len(self.faults) < 20:
                self.faults.append(text)


class Shared:
    """One package and what the threads of a scenario share about it."""

    def __init__(self, name, data):
        self.name = name
        self.package = Package(data)
        self.main = self.package.xml(self.package.main_part)
        self.body = next(n for n in self.main.element_ids() if self.main.qname(n)[1] == "body")
        self.story = NativeStory(self.main, self.body)
        self.words = common_words(self.story.text)
        self.note_words = self.words
        self.tables = [n for n in self.main.element_ids() if self.main.qname(n)[1] == "tbl"]
        # Tables whose rows all have as many cells: the writers edit these,
        # and they stay so through every edit the writers make.
        self.regular = [n for n in self.tables if editable(Table(self.main, n))]
        self.comment_texts = {}  # comment id -> text its writer gave
        self.bookmarks = []  # names added by the writers
        self.serial = 0
        self.lock = threading.Lock()

    def next_serial(self):
        with self.lock:
            self.serial += 1
            return self.serial


def editable(table):
    """Whether a row can be added to the table and removed again (the table is
    rectangular); the trial leaves it as it was."""
    try:
        table.insert_row(len(table.rows))
    except NotImplementedError:
        return False
    table.delete_row(len(table.rows) - 1)
    return len(set(cell_counts(table))) == 1


def cell_counts(table):
    return [len(table.cells(i)) for i in range(len(table.rows))]


def common_words(text, count=12):
    words = collections.Counter(w for w in re.findall(r"[A-Za-z]{4,}", text))
    return [w for w, _ in words.most_common(count)] or ["Body"]


def built_document():
    """A small package with text, a regular 3x3 table and a comment part."""
    cells = "".join(
        "<w:tr>"
        + "".join(f"<w:tc><w:p><w:r><w:t>cell {r}{c}</w:t></w:r></w:p></w:tc>" for c in range(3))
        + "</w:tr>"
        for r in range(3)
    )
    paragraphs = "".join(
        f"<w:p><w:r><w:t>Paragraph {i} alpha beta gamma delta with some words</w:t></w:r></w:p>"
        for i in range(40)
    )
    document = (
        f'<w:document xmlns:w="{W}"><w:body>{paragraphs}'
        f'<w:tbl><w:tblGrid><w:gridCol w:w="100"/><w:gridCol w:w="100"/><w:gridCol w:w="100"/>'
        f"</w:tblGrid>{cells}</w:tbl>{paragraphs}</w:body></w:document>"
    ).encode()
    return minidocx.build(document=document)


# ---------------------------------------------------------------- readers


def read_find(shared, tally, rng):
    literal = rng.choice(shared.words)
    found = shared.story.find(literal, rng.randrange(0, 2000))
    if found is None:
        tally.add("find misses")
        return
    try:
        text = found.text
    except ReferenceError:
        tally.add("stale reads")
        return
    if text != literal:
        tally.fault(f"{shared.name}: find({literal!r}) gave a range holding {text!r}")
    tally.add("find checked")


def read_story_text(shared, tally, rng):
    before = shared.main.revision
    carried = shared.story.text
    fresh = NativeStory(shared.main, shared.body).text
    if shared.main.revision != before:
        tally.add("unsettled reads")
        return
    if carried != fresh:
        tally.fault(
            f"{shared.name}: story text differs from a fresh story's in revision {before} "
            f"({len(carried)} against {len(fresh)} characters)"
        )
    tally.add("text checked")


def read_bookmarks(shared, tally, rng, seen):
    names = [b.name for b in NativeBookmarks(shared.story).items()]
    current = set(names)
    if len(current) != len(names):
        tally.fault(f"{shared.name}: bookmark names repeat: {sorted(names)[:5]}")
    lost = seen.get("bookmarks", set()) - current
    if lost:
        tally.fault(f"{shared.name}: bookmarks vanished: {sorted(lost)[:5]}")
    seen["bookmarks"] = current
    tally.add("bookmarks checked")


def read_comments(shared, tally, rng, seen):
    items = NativeComments(shared.package).items()
    if len(items) < seen.get("comments", 0):
        tally.fault(f"{shared.name}: comments fell from {seen['comments']} to {len(items)}")
    seen["comments"] = len(items)
    with shared.lock:
        given = dict(shared.comment_texts)
    for comment in items:
        if comment.id in given and comment.text != given[comment.id]:
            tally.fault(f"{shared.name}: comment {comment.id} reads {comment.text!r}")
    tally.add("comments checked")


def read_tables(shared, tally, rng):
    if not shared.tables:
        return
    node = rng.choice(shared.tables)
    before = shared.main.revision
    try:
        widths = cell_counts(Table(shared.main, node))
    except IndexError:
        tally.add("stale reads")  # a row deleted between counting the rows and reading it
        return
    if shared.main.revision != before:
        tally.add("unsettled reads")
        return
    if node in shared.regular and len(set(widths)) > 1:
        tally.fault(f"{shared.name}: rows of table {node} have {widths} cells")
    tally.add("tables checked")


def read_analysis(shared, tally, rng, seen):
    before = shared.main.revision
    report = analyze(shared.main)
    if shared.main.revision != before:
        tally.add("unsettled reads")
        return
    json.loads(report)
    reports = seen.setdefault("analyses", {})
    if reports.setdefault(before, report) != report:
        tally.fault(f"{shared.name}: two analyses of revision {before} differ")
    tally.add("analyses checked")


def read_validation(shared, tally, rng):
    report = json.loads(validate_package(shared.package))
    if not isinstance(report.get("issues"), list):
        tally.fault(f"{shared.name}: validation report without issues: {sorted(report)}")
    tally.add("validations")


# ---------------------------------------------------------------- writers


def find_some_word(shared, rng):
    """One of the shared words, found from a random place near the start."""
    word = rng.choice(shared.words)
    return word, shared.story.find(word, rng.randrange(0, 2000))


def write_replace(shared, tally, rng):
    word, found = find_some_word(shared, rng)
    if found is not None:
        found.replace(word + "s")
        tally.add("replaced")


def write_bookmark(shared, tally, rng):
    _, found = find_some_word(shared, rng)
    if found is None:
        return
    name = f"stress{shared.next_serial()}"
    NativeBookmarks(shared.story).add(found, name)
    if NativeBookmarks(shared.story).find(name) is None:
        tally.fault(f"{shared.name}: bookmark {name} added but not found")
    with shared.lock:
        shared.bookmarks.append(name)
    tally.add("bookmarks added")


def write_comment(shared, tally, rng):
    _, found = find_some_word(shared, rng)
    if found is None:
        return
    text = f"note {shared.next_serial()}"
    comment = NativeComments(shared.package).add(found, text, "Stress", date="2024-05-06T07:08:09Z")
    with shared.lock:
        shared.comment_texts[comment.id] = text
    tally.add("comments added")


def write_footnote(shared, tally, rng):
    """A footnote at a word that the other writers leave alone: its reference
    run must follow the word in its paragraph."""
    word = rng.choice(shared.note_words)
    found = shared.story.find(word, rng.randrange(0, 2000))
    if found is None:
        return
    block = f'<w:p xmlns:w="{W}"><w:r><w:t>note</w:t></w:r></w:p>'.encode()
    note = NativeFootnotes(shared.package).add(found, [block])
    main = shared.main
    for reference in main.element_ids():
        if main.qname(reference)[1] == "footnoteReference" and main.attribute(
            reference, W, "id"
        ) == str(note.id):
            break
    else:
        tally.fault(f"{shared.name}: footnote {note.id} added without a reference")
        return
    paragraph = main.parent(main.parent(reference))
    xml = main.subtree_bytes(paragraph).decode()
    before = re.split(rf'<w:footnoteReference [^>]*w:id="{note.id}"', xml)[0]
    text = "".join(re.findall(r"<w:t(?: [^>]*)?>([^<]*)</w:t>", before))
    if not text.endswith(word):
        tally.fault(f"{shared.name}: footnote for {word!r} follows {text[-12:]!r}")
    tally.add("footnotes added")


def write_table(shared, tally, rng):
    if not shared.regular:
        return
    table = Table(shared.main, rng.choice(shared.regular))
    if rng.random() < 0.5:
        index = rng.randrange(len(table.rows) + 1)
        table.insert_row(index, [f"x{i}" for i in range(len(table.cells(0)))])
        table.delete_row(index)
    else:
        index = rng.randrange(len(table.cells(0)) + 1)
        table.insert_column(index)
        table.delete_column(index)
    tally.add("table edits")


def write_part(shared, tally, rng):
    """A part added, replaced and removed, the core properties changed, and
    an attribute set on a paragraph of the main part."""
    serial = shared.next_serial()
    package = shared.package
    if CUSTOM not in package.part_names():
        package.add_part(CUSTOM, "application/xml", b"<stress/>")
    package.replace_part(CUSTOM, f"<stress n='{serial}'/>".encode())
    if rng.random() < 0.3:
        package.remove_part(CUSTOM)
    NativeProperties(package).set("title", f"Stress {serial}")
    paragraphs = shared.main.element_children(shared.body)
    shared.main.set_attribute(rng.choice(paragraphs), W, "rsidR", f"{serial % 0xFFFFFF:08X}")
    tally.add("part edits")


# ---------------------------------------------------------------- running

READERS = {
    "find": read_find,
    "text": read_story_text,
    "bookmarks": read_bookmarks,
    "comments": read_comments,
    "tables": read_tables,
    "analyze": read_analysis,
    "validate": read_validation,
}
WRITERS = {
    "replace": write_replace,
    "bookmark": write_bookmark,
    "comment": write_comment,
    "table": write_table,
    "part": write_part,
}
STATEFUL = {read_bookmarks, read_comments, read_analysis}


def run_threads(shared, tally, readers, writers, seconds, seed):
    """Each reader and writer thread runs its list of steps in turn until the
    time is up."""
    import random

    stop = threading.Event()

    def loop(steps, index):
        rng = random.Random(seed * 1000 + index)
        seen = {}
        while not stop.is_set():
            for step in steps:
                try:
                    if step in STATEFUL:
                        step(shared, tally, rng, seen)
                    else:
                        step(shared, tally, rng)
                except ReferenceError:
                    tally.add("stale refusals")
                except (ValueError, NotImplementedError, KeyError, IndexError) as refusal:
                    tally.add(f"refused: {type(refusal).__name__}: {str(refusal)[:70]}")
                except BaseException as error:  # the module's panic is a BaseException
                    tally.fault(f"{shared.name}: {step.__name__}: {type(error).__name__}: {error}")

    threads = [
        threading.Thread(target=loop, args=(steps, i), name=f"{shared.name}-{i}")
        for i, steps in enumerate(readers + writers)
    ]
    for thread in threads:
        thread.start()
    time.sleep(seconds)
    stop.set()
    for thread in threads:
        thread.join()


def open_corpus(name):
    return Shared(name, (CORPUS / name).read_bytes())


def scenario_find_edit(seconds, tally, seed):
    """One thread finds in a loop; another, through the same story, replaces
    what it found and adds bookmarks."""
    shared = open_corpus(LARGE)
    run_threads(shared, tally, [[read_find]], [[write_replace, write_bookmark]], seconds, seed)


def scenario_notes(seconds, tally, seed):
    """Footnotes added at one set of words while another thread replaces
    words of another set and adds bookmarks, and a third finds."""
    shared = open_corpus(LARGE)
    words = common_words(shared.story.text, 24)
    notes, others = [], []
    for word in words:
        # Neither set holds a part of the other's words, so a replacement
        # never changes the text that a footnote follows.
        if any(word in other or other in word for other in notes):
            others.append(word)
        elif any(word in other or other in word for other in others):
            notes.append(word)
        else:
            (notes if len(notes) <= len(others) else others).append(word)
    others = [w for w in others if not any(w in n or n in w for n in notes)]
    shared.words, shared.note_words = others, notes
    readers = [[read_find, read_story_text]]
    writers = [[write_footnote], [write_replace, write_bookmark]]
    run_threads(shared, tally, readers, writers, seconds, seed)


def scenario_mixed(seconds, tally, seed):
    """Every reader against every writer, on the large document and a small
    built one at once."""
    everything = [READERS[k] for k in ("find", "text", "bookmarks", "comments", "tables")]
    writers = [[write_replace, write_bookmark], [write_comment, write_table, write_part]]
    threads = []
    for shared in (open_corpus(LARGE), Shared("built", built_document())):
        readers = [everything, [read_find, read_story_text], [read_tables, read_comments]]
        threads.append(
            threading.Thread(
                target=run_threads, args=(shared, tally, readers, writers, seconds, seed)
            )
        )
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def validate_each(tally):
    for name in VALIDATED:
        report = json.loads(validate_package(Package((CORPUS / name).read_bytes())))
        if not isinstance(report.get("issues"), list):
            tally.fault(f"{name}: validation report without issues: {sorted(report)}")
        tally.add("validations")


def scenario_validate(seconds, tally, seed):
    """`validate_package` alone on one thread, once per document, then
    validations and analyses against edits of the same packages."""
    validate_each(tally)
    shares = [open_corpus(name) for name in EDITED[:3]] + [Shared("built", built_document())]
    each = seconds / len(shares)
    for shared in shares:
        readers = [[read_validation], [read_validation], [read_analysis], [read_analysis]]
        writers = [[write_replace, write_comment, write_part], [write_bookmark, write_table]]
        run_threads(shared, tally, readers, writers, each, seed)


def scenario_validate_alone(seconds, tally, seed):
    """`validate_package` on one thread, once per document, then on one
    thread beside analyses of the parts of the same package (no edits)."""
    validate_each(tally)
    for name in EDITED:
        shared = open_corpus(name)
        readers = [[read_validation], [read_analysis]]
        run_threads(shared, tally, readers, [], seconds / len(EDITED), seed)


SCENARIOS = {
    "find-edit": scenario_find_edit,
    "mixed": scenario_mixed,
    "notes": scenario_notes,
    "validate": scenario_validate,
    "validate-alone": scenario_validate_alone,
}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=10.0, help="run time of each scenario")
    parser.add_argument("--scenario", action="append", choices=sorted(SCENARIOS))
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args(argv)
    views = os.environ.get("QUORVEL_CHECK_VIEWS", "") not in ("", "0")
    print(
        f"thread stress: {options.seconds:g} s per scenario, view check {'on' if views else 'off'}"
    )
    faults = 0
    for name in options.scenario or list(SCENARIOS):
        tally = Tally()
        started = time.monotonic()
        SCENARIOS[name](options.seconds, tally, options.seed)
        counts = ", ".join(f"{k} {v}" for k, v in sorted(tally.counts.items()))
        print(f"{name} ({time.monotonic() - started:.0f} s): {counts}")
        for text in tally.faults:
            print(f"  FAULT {text}")
        faults += tally.counts["faults"]
    print(f"thread stress: {faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
