"""Semantic constraints: uniqueness along a path, relationship types and
references into other parts, with the gaps they leave when they cannot be
evaluated."""

from __future__ import annotations

import json

import pytest

from quorvel import _core
from validation_fixtures import REL, W, document

NS = f' xmlns:w="{W}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
UNIQUE_COMMENT = 505
HEADER_TYPE = 501
COMMENT_REFERENCE = 511
FOOTNOTE_REFERENCE = 6
FOOTNOTE_IDS = 5


def run(data: bytes, **kwargs) -> dict:
    return json.loads(_core.analyze(_core.Xml(data), **kwargs))


def semantic(report):
    return [(i["rule_id"], i["node"]) for i in report["issues"] if i["category"] == "semantic"]


def comments(*ids):
    items = "".join(
        f'<w:comment w:author="a"{f" w:id={chr(34)}{i}{chr(34)}" if i is not None else ""}/>'
        for i in ids
    )
    return f"<w:comments{NS}>{items}</w:comments>".encode()


def test_duplicate_comment_ids_give_one_issue_on_the_first_walked():
    produced = run(comments("1", "2", "1"))
    assert semantic(produced) == [(f"sdk-schematron-{UNIQUE_COMMENT}", 3)]
    assert produced["coverage"]["semantic_checks"] == 3
    issue = produced["issues"][0]
    assert issue["expected"] == issue["rule_provenance"]["Test"]
    assert issue["actual"] == "constraint not satisfied"


def test_comments_without_id_pass_and_are_counted():
    produced = run(comments(None, "", "1"))
    assert semantic(produced) == []
    assert produced["coverage"]["semantic_checks"] == 3


def test_two_step_path_is_unsupported_on_another_root():
    body = '<w:p><w:r><w:footnoteReference w:id="1"/></w:r></w:p>'
    footnotes = (
        f'<w:footnotes{NS}><w:footnote w:id="1"/><w:footnote w:id="1"/></w:footnotes>'.encode()
    )
    produced = run(footnotes)
    assert semantic(produced) == [(f"sdk-schematron-{FOOTNOTE_IDS}", 2)]
    # In a footnotes part the path of constraint 4 starts at footnotePr.
    assert "semantic:sdk-schematron-4" in produced["coverage"]["gaps"]
    assert f"semantic:sdk-schematron-{FOOTNOTE_IDS}" not in produced["coverage"]["gaps"]
    assert run(document(body))["issues"] == []


def test_version_gate_counts_without_evaluating():
    produced = run(document("<w:p/>"), target="Office2007")
    assert produced["coverage"]["semantic_checks"] == 2
    assert produced["coverage"]["gaps"] == []


HEADER = document(
    '<w:p><w:pPr><w:sectPr><w:headerReference w:type="default" r:id="rId7"/></w:sectPr></w:pPr></w:p>',
    ' xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"',
)


@pytest.mark.parametrize(
    ("relationships", "issues", "gaps"),
    [
        (None, [], ["relationships", f"semantic:sdk-schematron-{HEADER_TYPE}"]),
        ({}, [f"sdk-schematron-{HEADER_TYPE}"], []),
        ({"rId7": REL + "footer"}, [f"sdk-schematron-{HEADER_TYPE}"], []),
        ({"rId7": REL + "header"}, [], []),
    ],
    ids=["unknown relationships", "no relationship", "wrong type", "header"],
)
def test_relationship_type(relationships, issues, gaps):
    produced = run(HEADER, relationships=relationships)
    assert [rule for rule, _ in semantic(produced)] == issues
    for gap in gaps:
        assert gap in produced["coverage"]["gaps"]
    if relationships is not None:
        assert "relationships" not in produced["coverage"]["gaps"]


REFERENCE = document('<w:p><w:r><w:commentReference w:id="4"/></w:r></w:p>')


def test_missing_dependency_is_a_gap_or_a_violation():
    loose = run(REFERENCE)
    assert semantic(loose) == []
    assert "dependency:WordprocessingCommentsPart" in loose["coverage"]["gaps"]
    assert f"semantic:sdk-schematron-{COMMENT_REFERENCE}" in loose["coverage"]["gaps"]
    strict = run(REFERENCE, complete_dependencies=True)
    assert semantic(strict) == [(f"sdk-schematron-{COMMENT_REFERENCE}", 4)]


@pytest.mark.parametrize(
    ("ids", "issues"), [(["4"], []), (["5"], [(f"sdk-schematron-{COMMENT_REFERENCE}", 4)])]
)
def test_reference_into_the_dependency(ids, issues):
    produced = run(
        REFERENCE, dependencies={"WordprocessingCommentsPart": _core.Xml(comments(*ids))}
    )
    assert semantic(produced) == issues


def test_footnote_reference_found_in_footnotes_tree():
    body = document('<w:p><w:r><w:footnoteReference w:id="2"/></w:r></w:p>')
    notes = _core.Xml(f'<w:footnotes{NS}><w:footnote w:id="2"/></w:footnotes>'.encode())
    produced = run(body, dependencies={"FootnotesPart": notes}, complete_dependencies=True)
    assert semantic(produced) == []
    assert produced["coverage"]["semantic_checks"] >= 1
    missing = run(body, dependencies={"FootnotesPart": _core.Xml(f"<w:footnotes{NS}/>".encode())})
    assert semantic(missing) == [(f"sdk-schematron-{FOOTNOTE_REFERENCE}", 4)]


def test_same_tree_as_its_own_dependency_while_another_thread_edits():
    import threading

    tree = _core.Xml(comments("1", "2"))
    stop = threading.Event()
    edits = []

    def edit():
        while not stop.is_set():
            tree.set_attribute(1, "", "n", str(len(edits)))
            edits.append(1)

    worker = threading.Thread(target=edit)
    worker.start()
    try:
        for _ in range(50):
            json.loads(_core.analyze(tree, dependencies={".": tree, "..": tree}))
    finally:
        stop.set()
        worker.join()
    assert edits
