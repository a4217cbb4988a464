"""Seeded random documents and random edits of them, for the property test of
compare() and its long-running version under bench/.

A document is a list of blocks: paragraphs of 0-3 runs of mixed formatting
(bold, italic, underline) holding words (some of them non-ASCII), tabs and
line breaks, sometimes a paragraph style or a bookmark around a run; and
tables of 1-3 x 1-3 cells of one paragraph each. An edit inserts, deletes,
moves, splits or joins paragraphs, inserts, deletes or replaces a word,
toggles a run's formatting, restyles a paragraph, edits the text of a table
cell, or adds or removes a table row. `outcome` compares a document with its
edited version and checks the four oracles."""

from __future__ import annotations

import copy
import random
from dataclasses import dataclass, field

import quorvel._core as core
from compare_oracles import DATE, check
from helpers import W
from minidocx import build

WORDS = ["alpha", "beta", "gamma", "delta", "naïve", "café", "Straße", "Ωmega", "日本", "x"]
PROPS = ["b", "i", "u"]
STYLES = ["Heading1", "Quote"]

# The comparison's own refusals of what it cannot express, and those of the
# tracked replacement it is built on. Anything else is a fault.
REFUSALS = {
    "Changed opaque body content or section properties are unsupported",
    "Paragraph changes beside tables need a neighbouring paragraph",
    "Changed table structure or row count is unsupported",
    "Changed table row structure is unsupported",
    "Changed table cell properties are unsupported",
    "Moved bookmark markers in unsupported containers",
}


@dataclass
class Run:
    props: set[str] = field(default_factory=set)
    # ("t", words) | ("tab",) | ("br",)
    content: list[tuple] = field(default_factory=list)


@dataclass
class Paragraph:
    style: str | None = None
    runs: list[Run] = field(default_factory=list)
    bookmark: int | None = None  # index of the run a bookmark encloses


@dataclass
class Table:
    rows: list[list[Paragraph]] = field(default_factory=list)


def random_words(rng: random.Random) -> str:
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4)))


def random_run(rng: random.Random) -> Run:
    run = Run({p for p in PROPS if rng.random() < 0.25})
    for _ in range(rng.randint(1, 3)):
        roll = rng.random()
        if roll < 0.8:
            run.content.append(("t", random_words(rng)))
        elif roll < 0.9:
            run.content.append(("tab",))
        else:
            run.content.append(("br",))
    return run


def random_paragraph(rng: random.Random) -> Paragraph:
    paragraph = Paragraph(rng.choice(STYLES) if rng.random() < 0.15 else None)
    paragraph.runs = [random_run(rng) for _ in range(rng.randint(0, 3))]
    if paragraph.runs and rng.random() < 0.15:
        paragraph.bookmark = rng.randrange(len(paragraph.runs))
    return paragraph


def random_table(rng: random.Random) -> Table:
    columns = rng.randint(1, 3)
    return Table(
        [[random_paragraph(rng) for _ in range(columns)] for _ in range(rng.randint(1, 3))]
    )


def random_document(rng: random.Random) -> list:
    blocks: list = []
    for _ in range(rng.randint(1, 6)):
        blocks.append(random_table(rng) if rng.random() < 0.2 else random_paragraph(rng))
    return blocks


# ---- rendering ----


def escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;")


def run_xml(run: Run) -> str:
    props = "".join(f"<w:{p}/>" for p in PROPS if p in run.props)
    inner = []
    for item in run.content:
        if item[0] == "t":
            inner.append(f'<w:t xml:space="preserve">{escape(item[1])}</w:t>')
        else:
            inner.append(f"<w:{item[0]}/>")
    return f"<w:r>{f'<w:rPr>{props}</w:rPr>' if props else ''}{''.join(inner)}</w:r>"


def paragraph_xml(paragraph: Paragraph, ids: list[int]) -> str:
    ppr = f'<w:pPr><w:pStyle w:val="{paragraph.style}"/></w:pPr>' if paragraph.style else ""
    runs = []
    for i, run in enumerate(paragraph.runs):
        if i == paragraph.bookmark:
            ids[0] += 1
            n = ids[0]
            runs.append(
                f'<w:bookmarkStart w:id="{n}" w:name="mark{n % 3}"/>{run_xml(run)}'
                f'<w:bookmarkEnd w:id="{n}"/>'
            )
        else:
            runs.append(run_xml(run))
    return f"<w:p>{ppr}{''.join(runs)}</w:p>"


def table_xml(table: Table, ids: list[int]) -> str:
    columns = max(len(row) for row in table.rows)
    grid = "".join("<w:gridCol/>" for _ in range(columns))
    rows = "".join(
        "<w:tr>" + "".join(f"<w:tc>{paragraph_xml(p, ids)}</w:tc>" for p in row) + "</w:tr>"
        for row in table.rows
    )
    return f"<w:tbl><w:tblPr/><w:tblGrid>{grid}</w:tblGrid>{rows}</w:tbl>"


def document_xml(blocks: list) -> bytes:
    ids = [0]
    body = "".join(
        table_xml(b, ids) if isinstance(b, Table) else paragraph_xml(b, ids) for b in blocks
    )
    return (f'<w:document xmlns:w="{W}"><w:body>{body}<w:sectPr/></w:body></w:document>').encode()


def package(blocks: list) -> core.Package:
    return core.Package(build(document=document_xml(blocks)))


# ---- edits ----


def body_paragraphs(blocks: list) -> list[int]:
    return [i for i, b in enumerate(blocks) if isinstance(b, Paragraph)]


def all_paragraphs(blocks: list) -> list[Paragraph]:
    found = []
    for block in blocks:
        if isinstance(block, Table):
            found.extend(p for row in block.rows for p in row)
        else:
            found.append(block)
    return found


def edit_words(rng: random.Random, paragraph: Paragraph) -> bool:
    texts = [(run, i) for run in paragraph.runs for i, c in enumerate(run.content) if c[0] == "t"]
    if not texts:
        if not paragraph.runs:
            paragraph.runs.append(Run(content=[("t", rng.choice(WORDS))]))
            return True
        return False
    run, i = rng.choice(texts)
    words = run.content[i][1].split(" ")
    k = rng.randrange(len(words))
    kind = rng.choice(["insert", "delete", "replace"])
    if kind == "insert":
        words.insert(k, rng.choice(WORDS))
    elif kind == "delete" and len(words) > 1:
        del words[k]
    else:
        words[k] = rng.choice(WORDS)
    run.content[i] = ("t", " ".join(words))
    return True


def edit(rng: random.Random, blocks: list) -> str:
    """One random edit of `blocks` in place; returns its kind."""
    kind = rng.choice(
        [
            "insert paragraph",
            "delete paragraph",
            "move paragraph",
            "split paragraph",
            "join paragraphs",
            "words",
            "words",
            "formatting",
            "style",
            "cell text",
            "table rows",
        ]
    )
    paragraphs = body_paragraphs(blocks)
    tables = [b for b in blocks if isinstance(b, Table)]
    if kind == "insert paragraph":
        blocks.insert(rng.randint(0, len(blocks)), random_paragraph(rng))
    elif kind == "delete paragraph" and paragraphs and len(blocks) > 1:
        del blocks[rng.choice(paragraphs)]
    elif kind == "move paragraph" and paragraphs and len(blocks) > 1:
        moved = blocks.pop(rng.choice(paragraphs))
        blocks.insert(rng.randint(0, len(blocks)), moved)
    elif kind == "split paragraph" and paragraphs:
        i = rng.choice(paragraphs)
        paragraph = blocks[i]
        at = rng.randint(0, len(paragraph.runs))
        second = Paragraph(paragraph.style, paragraph.runs[at:])
        paragraph.runs = paragraph.runs[:at]
        paragraph.bookmark = None
        blocks.insert(i + 1, second)
    elif kind == "join paragraphs":
        pairs = [i for i in paragraphs if i + 1 in paragraphs]
        if not pairs:
            return "none"
        i = rng.choice(pairs)
        first, second = blocks[i], blocks.pop(i + 1)
        first.runs = first.runs + second.runs
        first.bookmark = None
    elif kind == "words" and paragraphs:
        if not edit_words(rng, blocks[rng.choice(paragraphs)]):
            return "none"
    elif kind == "formatting":
        runs = [run for p in all_paragraphs(blocks) for run in p.runs]
        if not runs:
            return "none"
        rng.choice(runs).props ^= {rng.choice(PROPS)}
    elif kind == "style" and paragraphs:
        paragraph = blocks[rng.choice(paragraphs)]
        paragraph.style = None if paragraph.style else rng.choice(STYLES)
    elif kind == "cell text" and tables:
        table = rng.choice(tables)
        if not edit_words(rng, rng.choice(rng.choice(table.rows))):
            return "none"
    elif kind == "table rows" and tables:
        table = rng.choice(tables)
        if len(table.rows) > 1 and rng.random() < 0.5:
            del table.rows[rng.randrange(len(table.rows))]
        else:
            table.rows.append([random_paragraph(rng) for _ in table.rows[0]])
    else:
        return "none"
    return kind


def case(seed: int) -> tuple[list, list, list[str]]:
    """The original blocks, the edited blocks and the kinds of the edits."""
    rng = random.Random(seed)
    original = random_document(rng)
    revised = copy.deepcopy(original)
    kinds = [edit(rng, revised) for _ in range(rng.randint(1, 3))]
    return original, revised, kinds


def outcome(seed: int) -> tuple[str, str]:
    """("compared", "") when compare() accepts the case and the four oracles
    hold; ("refused", message) for one of REFUSALS; ("fault", what) for
    anything else."""
    original_blocks, revised_blocks, _ = case(seed)
    original, revised = package(original_blocks), package(revised_blocks)
    before = (original.bytes(), revised.bytes())
    try:
        result = core.compare(original, revised, "Ann", DATE)
    except NotImplementedError as refusal:
        message = refusal.args[0] if refusal.args else ""
        if message in REFUSALS:
            return "refused", message
        return "fault", f"unexpected refusal: {message}"
    except Exception as error:  # every other failure is a fault
        return "fault", f"{type(error).__name__}: {error}"
    try:
        check(result, original, revised)
    except AssertionError:
        return "fault", "oracle failed"
    if (original.bytes(), revised.bytes()) != before:
        return "fault", "an input changed"
    return "compared", ""
