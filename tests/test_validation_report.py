"""Document analysis through `analyze`: the report's exact JSON text, the
argument checks, and a table of one-fault documents each compared whole."""

from __future__ import annotations

import json

import pytest

from quorvel import _core
from validation_fixtures import (
    MC,
    MC_PROVENANCE,
    PARAGRAPH_GAPS,
    W14,
    XSD_PROVENANCE,
    W,
    analyze,
    document,
    issue,
    report,
    text,
    wml_source,
)

MINIMAL = document("<w:p><w:r><w:t>Body</w:t></w:r></w:p>")
JC = {
    "PropertyComments": "Alignment Type",
    "PropertyName": "Val",
    "QName": "w:val",
    "Type": "EnumValue<DocumentFormat.OpenXml.Wordprocessing.JustificationValues>",
    "Validators": [{"Name": "RequiredValidator"}],
}
JC_SOURCE = wml_source(249)
P_SOURCE = wml_source(385)


def test_minimal_document_reports_no_issue_in_exact_text():
    produced = _core.analyze(_core.Xml(MINIMAL))
    assert produced == text(report([], PARAGRAPH_GAPS, 5))
    assert " " not in produced.replace("Schema update FY26 Q3 (#2018)", "")
    assert produced == _core.analyze(_core.Xml(MINIMAL), "Microsoft365")


def test_report_keys_and_issue_key_order():
    produced = _core.analyze(_core.Xml(document("<w:p><w:pPr><w:jc/></w:pPr></w:p>")))
    assert produced.startswith('{"coverage":{"complete":false,"gaps":[')
    first = produced.index('"issues":[{') + len('"issues":[{')
    assert produced[first:].startswith('"actual":null,"category":"schema"')
    assert produced.endswith('"target":"Microsoft365"}')


def test_non_ascii_text_is_written_as_itself():
    produced = _core.analyze(_core.Xml(document("<w:p>é\u4e2d</w:p>")))
    assert '"actual":"é\u4e2d"' in produced
    assert "\\u" not in produced


FAULTS = {
    "missing required attribute": (
        document("<w:p><w:pPr><w:jc/></w:pPr></w:p>"),
        report(
            [
                issue("attribute-required", "schema", 4, JC, None, JC_SOURCE),
                issue(
                    "xsd-1868",
                    "xsd",
                    4,
                    "bundled XSD constraint",
                    f"Element '{{{W}}}jc': The attribute '{{{W}}}val' is required but missing.",
                    XSD_PROVENANCE,
                ),
            ],
            PARAGRAPH_GAPS,
            5,
        ),
    ),
    "bad enumeration value": (
        document('<w:p><w:pPr><w:jc w:val="middle"/></w:pPr></w:p>'),
        report(
            [
                issue("attribute-lexical", "schema", 4, JC, "middle", JC_SOURCE),
                issue("attribute-facet:RequiredValidator", "schema", 4, JC, "middle", JC_SOURCE),
                issue(
                    "xsd-1840",
                    "xsd",
                    4,
                    "bundled XSD constraint",
                    f"Element '{{{W}}}jc', attribute '{{{W}}}val': [facet 'enumeration'] The value "
                    "'middle' is not an element of the set {'start', 'center', 'end', 'both', "
                    "'mediumKashida', 'distribute', 'numTab', 'highKashida', 'lowKashida', "
                    "'thaiDistribute', 'left', 'right'}.",
                    XSD_PROVENANCE,
                ),
            ],
            PARAGRAPH_GAPS
            + ["enum-facet-version:DocumentFormat.OpenXml.Wordprocessing.JustificationValues"],
            5,
        ),
    ),
    "unknown root element": (
        f'<w:bogus xmlns:w="{W}"/>'.encode(),
        report([], [f"untyped:{{{W}}}bogus", f"xsd:no-root-declaration:{{{W}}}bogus"], 0, xsd=0),
    ),
    "AlternateContent whose Choice requires an unknown prefix": (
        document(
            '<mc:AlternateContent><mc:Choice Requires="zz"><w:p/></mc:Choice>'
            "<mc:Fallback><w:p/></mc:Fallback></mc:AlternateContent>",
            f' xmlns:mc="{MC}"',
        ),
        report(
            [
                issue(
                    "mc-requires",
                    "markup-compatibility",
                    3,
                    "Requires with declared prefixes",
                    "zz",
                    MC_PROVENANCE,
                )
            ],
            PARAGRAPH_GAPS,
            3,
            regions=[{"node": 2, "reason": "unselected-mc-branches", "selected": "Fallback"}],
        ),
    ),
    "broken semantic constraint": (
        (
            f'<w:comments xmlns:w="{W}"><w:comment w:id="1" w:author="a"/>'
            '<w:comment w:id="1" w:author="a"/></w:comments>'
        ).encode(),
        None,
    ),
}


@pytest.mark.parametrize("case", list(FAULTS), ids=list(FAULTS))
def test_one_fault_documents(case):
    data, expected = FAULTS[case]
    if expected is None:
        produced = analyze(data)
        constraint = {
            "App": "All",
            "Context": "w:comment",
            "Test": "count(distinct-values(//w:comment/@w:id)) = count(//w:comment/@w:id)",
        }
        # Siblings are walked last first: the second comment carries the issue.
        assert produced["issues"] == [
            issue(
                "sdk-schematron-505",
                "semantic",
                2,
                constraint["Test"],
                "constraint not satisfied",
                constraint,
            )
        ]
        assert produced["coverage"]["semantic_checks"] == 2
        return
    assert _core.analyze(_core.Xml(data)) == text(expected)


@pytest.mark.parametrize(
    ("body", "rule", "node", "actual", "xsd_node"),
    [
        ("<w:p><w:bogus/></w:p>", "child-particle", 2, [None], 3),
        (
            "<w:p><w:r><w:t>x</w:t></w:r><w:pPr/></w:p>",
            "child-particle",
            2,
            ["w:CT_R/w:r", "w:CT_PPr/w:pPr"],
            6,
        ),
    ],
    ids=["unknown element", "children out of schema order"],
)
def test_content_model_faults(body, rule, node, actual, xsd_node):
    produced = analyze(document(body))
    particle = produced["issues"][0]["expected"]
    assert particle["Kind"] == "Sequence" and particle["Items"][0]["Name"] == "w:CT_PPr/w:pPr"
    expected_issues = [
        issue(rule, "schema", node, particle, actual, P_SOURCE),
        issue(
            "xsd-1871",
            "xsd",
            xsd_node,
            "bundled XSD constraint",
            produced["issues"][1]["actual"],
            XSD_PROVENANCE,
        ),
    ]
    assert "This element is not expected." in produced["issues"][1]["actual"]
    gaps = PARAGRAPH_GAPS + ([f"untyped:{{{W}}}bogus"] if "bogus" in body else [])
    nodes = 3 if "bogus" in body else 6
    assert produced == report(expected_issues, gaps, nodes)


def test_issues_follow_the_walk_last_sibling_first():
    body = "".join(f'<w:p><w:pPr><w:jc w:val="bad{i}"/></w:pPr></w:p>' for i in range(3))
    produced = analyze(document(body))
    schema_values = [i["actual"] for i in produced["issues"] if i["rule_id"] == "attribute-lexical"]
    assert schema_values == ["bad2", "bad1", "bad0"]
    assert produced["issues"][-1]["category"] == "xsd"


def test_element_version_under_an_older_target():
    root = f'<w14:checkbox xmlns:w14="{W14}"/>'.encode()
    old = analyze(root, "Office2007")["issues"]
    versions = [i for i in old if i["rule_id"] == "element-version"]
    assert len(versions) == 1
    assert (versions[0]["expected"], versions[0]["actual"], versions[0]["node"]) == (
        "Office2010",
        "Office2007",
        0,
    )
    assert not [
        i for i in analyze(root, "Office2010")["issues"] if i["rule_id"] == "element-version"
    ]


@pytest.mark.parametrize(
    ("declarations", "attribute", "issues", "gaps"),
    [
        ("", ' foo="1"', [["", "foo"]], []),
        (f' xmlns:x="urn:x" xmlns:mc="{MC}" mc:Ignorable="x"', ' x:foo="1"', [], []),
        (f' xmlns:mc="{MC}"', ' mc:Ignorable=""', [], []),
        (f' xmlns:mc="{MC}"', ' mc:Other="1"', [], ["mc:Other"]),
    ],
    ids=["undeclared", "ignorable namespace", "mc Ignorable", "other mc attribute"],
)
def test_present_attributes(declarations, attribute, issues, gaps):
    produced = analyze(document(f"<w:p{attribute}/>", declarations))
    found = [i["actual"] for i in produced["issues"] if i["rule_id"] == "undeclared-attribute"]
    assert found == issues
    for gap in gaps:
        assert gap in produced["coverage"]["gaps"]


def test_leaf_child_and_character_data():
    produced = analyze(
        document('<w:p><w:pPr><w:jc w:val="left"><w:b/></w:jc></w:pPr> \n<w:r>x</w:r></w:p>')
    )
    rules = {
        (i["rule_id"], i["node"]): i["actual"]
        for i in produced["issues"]
        if i["category"] == "schema"
    }
    assert rules[("leaf-child", 4)] == [5]
    assert rules[("element-only-content", 7)] == "x"
    assert ("element-only-content", 2) not in rules


def test_untyped_root_children_are_typed_by_name():
    produced = analyze(f'<x:wrap xmlns:x="urn:x" xmlns:w="{W}"><w:p/></x:wrap>'.encode())
    assert produced["coverage"]["schema_nodes_checked"] == 1
    assert "untyped:{urn:x}wrap" in produced["coverage"]["gaps"]
    assert produced["issues"] == []


class TestArguments:
    def test_unknown_targets(self):
        for target in ("Office2099", "microsoft365", ""):
            with pytest.raises(ValueError, match="^unknown validation target$"):
                _core.analyze(_core.Xml(MINIMAL), target)

    @pytest.mark.parametrize(
        ("kwargs", "name"),
        [
            ({"dependencies": [1]}, "dependencies"),
            ({"dependencies": {"FootnotesPart": b"x"}}, "dependencies"),
            ({"dependencies": {1: None}}, "dependencies"),
            ({"relationships": {"rId1": 1}}, "relationships"),
            ({"relationships": "rId1"}, "relationships"),
            ({"complete_dependencies": 1}, "complete_dependencies"),
            ({"target": 7}, "target"),
        ],
    )
    def test_wrong_types_name_the_argument(self, kwargs, name):
        with pytest.raises(TypeError, match=name):
            _core.analyze(_core.Xml(MINIMAL), **kwargs)

    def test_xml_must_be_an_xml(self):
        with pytest.raises(TypeError, match="xml"):
            _core.analyze(MINIMAL)

    @pytest.mark.parametrize(
        "kwargs",
        [
            {"target": "Office\udc002007"},
            {"dependencies": {"\ud800": None}},
            {"relationships": {"rId1": "\udfff"}},
        ],
    )
    def test_lone_surrogates_raise_value_error(self, kwargs):
        if "dependencies" in kwargs:
            kwargs = {"dependencies": {"\ud800": _core.Xml(MINIMAL)}}
        with pytest.raises(ValueError):
            _core.analyze(_core.Xml(MINIMAL), **kwargs)

    def test_dict_subclass_is_accepted(self):
        class Deps(dict):
            pass

        tree = _core.Xml(MINIMAL)
        assert (
            json.loads(_core.analyze(tree, dependencies=Deps(FootnotesPart=tree)))["issues"] == []
        )

    def test_dead_trees_raise_reference_error(self):
        dead = _core.Xml(MINIMAL)
        dead.invalidate()
        with pytest.raises(ReferenceError):
            _core.analyze(dead)
        with pytest.raises(ReferenceError):
            _core.analyze(_core.Xml(MINIMAL), dependencies={"unused": dead})
