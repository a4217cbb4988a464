"""compare() on seeded random documents and random edits of them
(tests/compare_random.py): every accepted comparison passes the four
oracles, every refusal is one of the comparison's own. bench/fuzz_compare.py
runs the same generator over many more seeds."""

from __future__ import annotations

import pytest

import quorvel._core as core
from compare_oracles import DATE, compare, text
from compare_random import REFUSALS, outcome
from helpers import W
from minidocx import build

SEEDS = range(500)


def test_random_documents_and_edits():
    results = [(seed, *outcome(seed)) for seed in SEEDS]
    faults = [(seed, what) for seed, kind, what in results if kind == "fault"]
    assert faults == []
    kinds = {kind for _, kind, _ in results}
    # The generator reaches both outcomes, so neither check is vacuous.
    assert kinds == {"compared", "refused"}


def package(body):
    document = f'<w:document xmlns:w="{W}"><w:body>{body}<w:sectPr/></w:body></w:document>'
    return core.Package(build(document=document.encode()))


def p(t=""):
    return f"<w:p><w:r><w:t>{t}</w:t></w:r></w:p>" if t else "<w:p/>"


def tbl(t):
    return (
        "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol/></w:tblGrid>"
        f"<w:tr><w:tc>{p(t)}</w:tc></w:tr></w:tbl>"
    )


# Paragraphs inserted before a paragraph that a later change splits land
# before the text that stays in front, not after it.
PLACED = {
    "empty paragraph before a split one": (p("abc"), p() + p("abc") + p("x")),
    "paragraph before a split one": (p("abc"), p("new") + p("abc") + p("x")),
    "paragraph before a changed and split one": (p("abc"), p("new") + p("abd") + p("x")),
    "paragraphs before and after a table": (
        p("a") + tbl("c") + p("d"),
        p("a") + p("b") + tbl("c") + p("z") + p("d") + p("e"),
    ),
}


@pytest.mark.parametrize("name", list(PLACED))
def test_inserted_paragraphs_land_at_their_place(name):
    old, new = PLACED[name]
    original, revised = package(old), package(new)
    result = compare(original, revised)
    assert text(result) == text(revised)


# Paragraphs deleted with nothing in their place and no paragraph after them
# would keep the last one's mark: refused.
BESIDE_TABLES = {
    "paragraph before a leading table": (p("a") + tbl("c"), tbl("c")),
    "paragraph between tables": (tbl("a") + p("b") + tbl("c"), tbl("a") + tbl("c")),
    "paragraph after a table at the end": (tbl("a") + p("b"), tbl("a")),
    "two paragraphs before a leading table": (p("a") + p("b") + tbl("c"), tbl("c")),
}


@pytest.mark.parametrize("name", list(BESIDE_TABLES))
def test_deleted_paragraphs_beside_tables_are_refused(name):
    old, new = BESIDE_TABLES[name]
    original, revised = package(old), package(new)
    with pytest.raises(NotImplementedError) as caught:
        core.compare(original, revised, "Ann", DATE)
    assert caught.value.args == ("Paragraph changes beside tables need a neighbouring paragraph",)
    assert caught.value.args[0] in REFUSALS


@pytest.mark.parametrize(
    "old, new",
    [
        (p("x") + p("a") + tbl("c"), p("x") + tbl("c")),
        (tbl("a") + p("b") + p("c"), tbl("a") + p("c")),
        (p("a") + p("b") + tbl("c"), p("b") + tbl("c")),
    ],
)
def test_deleted_paragraphs_with_a_neighbouring_paragraph_compare(old, new):
    original, revised = package(old), package(new)
    compare(original, revised)
