"""Markup compatibility: which branch of an AlternateContent the analysis
walks, how elements of Ignorable namespaces are kept, unwrapped or skipped,
and the checks of the markup-compatibility attributes."""

from __future__ import annotations

import pytest

from validation_fixtures import MC, MC_PROVENANCE, W14, W, analyze, document, issue

DECLS = f' xmlns:mc="{MC}" xmlns:w14="{W14}"'


def mc_issues(produced):
    return [
        (i["rule_id"], i["node"], i["actual"])
        for i in produced["issues"]
        if i["category"] == "markup-compatibility"
    ]


def block(choice_attrs, choice="<w:p/>", fallback="<w:p><w:r/></w:p>"):
    return (
        f"<mc:AlternateContent><mc:Choice{choice_attrs}>{choice}</mc:Choice>"
        f"<mc:Fallback>{fallback}</mc:Fallback></mc:AlternateContent>"
    )


@pytest.mark.parametrize(
    ("target", "selected", "checked"),
    [("Office2007", "Fallback", 4), ("Microsoft365", "Choice", 3)],
)
def test_branch_depends_on_the_target(target, selected, checked):
    produced = analyze(document(block(' Requires="w14"'), DECLS), target)
    assert produced["coverage"]["skipped_regions"] == [
        {"node": 2, "reason": "unselected-mc-branches", "selected": selected}
    ]
    assert produced["coverage"]["schema_nodes_checked"] == checked
    assert mc_issues(produced) == []


def test_no_qualifying_branch_selects_nothing():
    body = '<mc:AlternateContent><mc:Choice Requires="zz"><w:p/></mc:Choice></mc:AlternateContent>'
    produced = analyze(document(body, DECLS))
    assert produced["coverage"]["skipped_regions"] == [
        {"node": 2, "reason": "unselected-mc-branches", "selected": None}
    ]
    assert produced["coverage"]["schema_nodes_checked"] == 2


def test_empty_requires_is_chosen_and_missing_requires_never():
    chosen = analyze(document(block(' Requires=""'), DECLS))
    assert chosen["coverage"]["skipped_regions"][0]["selected"] == "Choice"
    assert mc_issues(chosen) == []
    missing = analyze(document(block(""), DECLS))
    assert missing["coverage"]["skipped_regions"][0]["selected"] == "Fallback"
    assert missing["issues"][0] == issue(
        "mc-requires",
        "markup-compatibility",
        3,
        "Requires with declared prefixes",
        None,
        MC_PROVENANCE,
    )


def test_fallback_before_choice_is_still_chosen_and_reported():
    body = (
        "<mc:AlternateContent><mc:Fallback><w:p/></mc:Fallback>"
        '<mc:Choice Requires="zz"><w:p/></mc:Choice></mc:AlternateContent>'
    )
    produced = analyze(document(body, DECLS))
    assert produced["coverage"]["skipped_regions"][0]["selected"] == "Fallback"
    assert mc_issues(produced) == [
        ("mc-requires", 5, "zz"),
        ("mc-content", 2, "invalid branch sequence"),
    ]


def test_nested_blocks_give_outer_region_first():
    inner = block(' Requires="w14"')
    produced = analyze(document(block(' Requires="w14"', choice=inner), DECLS))
    assert [r["node"] for r in produced["coverage"]["skipped_regions"]] == [2, 4]


@pytest.mark.parametrize(
    ("inner", "process", "regions", "typed"),
    [
        # A name the target knows stays in view with its subtree.
        ("<w14:checkbox/>", "", [], 3),
        # Unknown names are unwrapped where ProcessContent names them...
        ("<x:wrap><w:p/></x:wrap>", ' mc:ProcessContent="x:*"', [], 3),
        # ...and skipped otherwise.
        (
            "<x:wrap><w:p/></x:wrap>",
            ' mc:ProcessContent="x:other"',
            [{"node": 2, "reason": "ignorable-unknown"}],
            2,
        ),
    ],
    ids=["known", "unwrapped", "skipped"],
)
def test_ignorable_namespaces(inner, process, regions, typed):
    decls = DECLS + f' xmlns:x="urn:x" mc:Ignorable="w14 x"{process}'
    produced = analyze(document(f"<w:p>{inner}</w:p>" if "checkbox" in inner else inner, decls))
    assert produced["coverage"]["skipped_regions"] == regions
    assert produced["coverage"]["schema_nodes_checked"] == typed
    walked_unknown = f"untyped:{{{W14}}}checkbox" in produced["coverage"]["gaps"]
    assert walked_unknown == ("checkbox" in inner)


@pytest.mark.parametrize(
    ("attributes", "expected"),
    [
        (' mc:Ignorable="w14 zz"', [("mc-Ignorable", 0, "w14 zz")]),
        (' mc:MustUnderstand="zz"', [("mc-MustUnderstand", 0, "zz")]),
        (' mc:PreserveElements=" "', [("mc-PreserveElements", 0, " ")]),
        (' mc:Ignorable="w14" mc:PreserveElements=" "', []),
        (
            ' mc:Ignorable="w14" mc:PreserveAttributes="w14:a:b"',
            [("mc-PreserveAttributes", 0, "w14:a:b")],
        ),
        (' mc:Ignorable="w14" mc:ProcessContent="w:p"', [("mc-ProcessContent", 0, "w:p")]),
        (
            ' mc:Ignorable="w14" mc:ProcessContent="w14:x" xml:lang="en"',
            [("mc-xml-attribute", 0, "lang")],
        ),
    ],
)
def test_attribute_rules(attributes, expected):
    data = f'<w:document xmlns:w="{W}"{DECLS}{attributes}><w:body/></w:document>'.encode()
    assert mc_issues(analyze(data)) == expected


def test_branch_attribute_rules():
    body = (
        '<mc:AlternateContent><mc:Choice Requires="w14" xml:lang="en"><w:p/></mc:Choice>'
        '<mc:Fallback Requires="w14"><w:p/></mc:Fallback></mc:AlternateContent>'
    )
    produced = analyze(document(body, DECLS))
    assert mc_issues(produced) == [
        ("mc-xml-attribute", 3, "lang"),
        ("mc-unprefixed-attribute", 5, "Requires"),
    ]
