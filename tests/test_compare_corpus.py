"""compare() on real documents: each document of the feature corpus that
compare accepts against itself is edited at random through the library's own
edit functions (word substitutions, insertions, deletions, paragraph splits
and joins, bold toggles), compared with the original, and the result must
pass the four oracles, or be refused with one of the comparison's own
refusals of what it cannot express. The documents compare refuses against
themselves are pinned, each with its refusal, in corpus_outcomes.json."""

from __future__ import annotations

import pytest

import quorvel._core as core
from compare_edits import edited
from compare_oracles import DATE, check
from corpus_outcomes import completed, refusal, stopped
from helpers import FEATURES

DOCUMENTS = sorted(FEATURES.glob("*.docx"))

# What an edited document may legitimately be refused for: differences the
# comparison does not express. Anything else (a ValueError, an internal
# fault, an oracle that fails) is a fault.
REFUSALS = {
    "Changed paragraphs with drawings or other opaque content are unsupported",
    "Tables with content other than rows and cells are unsupported",
    "Duplicated comment or note references are unsupported",
    "Range touches a revision, hyperlink or opaque XML boundary",
    "Paragraph-mark and section property differences are unsupported",
    "Changed fields are unsupported",
    "Hyperlinks with target frames or document locations are unsupported",
    "Changed paragraph attributes are unsupported",
    "Content controls, textboxes and moves are unsupported",
    "Editing inside fields, content controls or other opaque containers is unsupported",
    # Refusals of the text model's edit checks, which the tracked replacement
    # passes on.
    "Editing section-break paragraphs is unsupported",
    "Range crosses a field boundary",
    "Range crosses opaque content",
    "Range crosses a table/container boundary",
    "Conflicting paragraph-boundary revisions are unsupported",
    "Paragraph edits cannot discard existing property/boundary revisions",
}

EDITS_PER_DOCUMENT = 4
outcomes: dict[str, int] = {"compared": 0, "refused": 0}


def self_refusal(data):
    """Why compare refuses the document against itself, or None."""
    try:
        package = core.Package(data)
        core.compare(package, package, "Ann", DATE)
    except (ValueError, NotImplementedError, KeyError) as error:
        return refusal(error)
    return None


@pytest.mark.parametrize("path", DOCUMENTS, ids=[p.name for p in DOCUMENTS])
def test_random_edits_compare_back(path):
    data = path.read_bytes()
    if (refused := self_refusal(data)) is not None:
        stopped("compare against itself", path, refused)
        return
    completed("compare against itself", path)
    seed = DOCUMENTS.index(path)
    revised, _ = edited(data, seed, EDITS_PER_DOCUMENT)
    original = core.Package(data)
    try:
        result = core.compare(original, revised, "Ann", DATE)
    except NotImplementedError as refusal:
        assert refusal.args[0] in REFUSALS
        outcomes["refused"] += 1
        return
    check(result, original, revised)
    assert original.bytes() == data
    outcomes["compared"] += 1


def test_most_edited_documents_compare():
    # Runs after the parametrized test above (file order).
    total = outcomes["compared"] + outcomes["refused"]
    if total == 0:
        pytest.skip("the random-edit test did not run")
    assert outcomes["compared"] >= 0.75 * total
