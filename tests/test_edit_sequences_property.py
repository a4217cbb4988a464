"""Seeded random edit sequences (tests/edit_sequences.py) on compact and
indented bodies with fields, tracked changes, bookmarks, hyperlinks and
content before `w:pPr`: after every step the story object in use, fresh
stories in both views and the reparsed tree show the model's texts, and a
refused call leaves the tree as it was. fuzz/edit_sequences.py runs the same
generator for minutes."""

from collections import Counter

import pytest

import edit_sequences
from edit_sequences import document, report, run

BLOCKS, PER_BLOCK = 16, 25


@pytest.mark.parametrize("block", range(BLOCKS))
def test_edit_sequences_follow_the_model(block):
    failures = []
    for seed in range(block * PER_BLOCK, (block + 1) * PER_BLOCK):
        out = run(seed)
        if out.kind != "ok":
            failures.append(report(out))
    assert not failures, "\n\n".join(failures[:3])


# Seeds of long runs that once diverged: a tracked deletion after a field's
# end with a bookmark start or a deleted field at the range's start; a
# bookmark over a simple field's whole result; a caret where a field's result
# begins, before older deleted text; a replacement after a bookmark start and
# hidden deleted text; each followed by later edits.
@pytest.mark.parametrize(
    "seed", [10006994, 10084083, 10009263, 40037126, 50012445, 50045583, 60711156, 40906049]
)
def test_sequences_found_by_long_runs(seed):
    out = run(seed)
    assert out.kind == "ok", report(out)


def test_the_sequences_reach_every_step_and_shape():
    """The generator is not vacuous: every kind of step gets done (not only
    refused) and every form of document occurs."""
    done, forms = Counter(), Counter()
    for seed in range(PER_BLOCK * 4):
        out = run(seed)
        done.update(k.split()[1] for k in out.counts.elements() if k.startswith("done "))
        forms[document(seed)[2]] += 1
        text = out.body.decode()
        forms["late pPr"] += "</w:r><w:pPr" in text or "</w:r>\n      <w:pPr" in text
    kinds = {
        "replace", "find-replace", "tracked-replace", "split", "join", "apply",
        "bookmark", "hyperlink", "xml-move-pPr", "xml-space", "xml-comment",
    }  # fmt: skip
    assert kinds <= {k for k, n in done.items() if n}
    assert all(forms[f] for f in (0, 1, 2, "late pPr"))


@pytest.mark.parametrize(
    "cells, current, original",
    [
        # a deleted paragraph mark joins the rows in the current view only
        ("a|d:SEP|b", "ab", "a\nb"),
        ("a|i:SEP|b", "a\nb", "ab"),
        # an empty field result shows the placeholder, in each view apart
        ("FB|FS|FE", "\ufffc", "\ufffc"),
        ("FB|FS|d:x|FE", "\ufffc", "x"),
        ("FB|FS|i:x|FE", "x", "\ufffc"),
        # a field left open at a paragraph's end shows nothing of its own
        ("FB|FS|x|SEP|FE|y", "x\ny", "x\ny"),
    ],
)
def test_model_projection(cells, current, original):
    model = edit_sequences.Model([parse_cell(c) for c in cells.split("|")])
    assert (model.text(False), model.text(True)) == (current, original)


def parse_cell(text):
    from edit_sequences import CH, FB, FE, FS, SEP, Cell

    cur, orig = text[:2] != "d:", text[:2] != "i:"
    body = text[2:] if text[:2] in ("d:", "i:") else text
    kinds = {"SEP": SEP, "FB": FB, "FS": FS, "FE": FE}
    if body in kinds:
        return Cell(kinds[body], "c", cur, orig, 1)
    return Cell(CH, body, cur, orig)
