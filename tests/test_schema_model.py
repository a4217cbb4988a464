"""Targets, the schema index, compiled content models and slot tables,
through the test probe."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import schema_probe
from helpers import MC, R, W

probe = schema_probe.load()
HERE = Path(__file__).resolve().parent

W14 = "http://schemas.microsoft.com/office/word/2010/wordml"


@pytest.mark.parametrize(
    "text, rank",
    [
        ("", 0),
        ("Office2007", 0),
        ("Office2010", 1),
        ("Office2013", 2),
        ("Office2016", 3),
        ("Office2019", 4),
        ("Office2021", 5),
        ("Microsoft365", 6),
        ("office2010", None),
        ("Office2099", None),
    ],
)
def test_rank(text, rank):
    assert probe.rank(text) == rank


@pytest.mark.parametrize("text", ["", "office2007", "Office 2007", "Microsoft 365"])
def test_check_target_refuses(text):
    with pytest.raises(ValueError, match="^unknown validation target$"):
        probe.check_target(text)


def test_check_target_accepts_every_name():
    for name in [
        "Office2007",
        "Office2010",
        "Office2013",
        "Office2016",
        "Office2019",
        "Office2021",
        "Microsoft365",
    ]:
        assert probe.check_target(name) is None


@pytest.mark.parametrize(
    "uri, target, available",
    [
        (MC, "Nonsense", True),
        ("http://www.w3.org/XML/1998/namespace", "", True),
        (R, "Microsoft365", False),
        (W14, "Office2007", False),
        (W14, "Office2010", True),
        (W, "Office2007", True),
        (W, "Nonsense", False),
        ("", "Office2007", True),
        ("urn:unknown", "Microsoft365", False),
    ],
)
def test_namespace_available(uri, target, available):
    assert probe.namespace_available(uri, target) is available


def test_roots():
    assert probe.root_type(W, "p") == "w:CT_P/w:p"
    assert probe.root_type(W, "style") == "w:CT_Style/w:style"
    for ambiguous in ["sdt", "customXml", "left", "name"]:
        assert probe.root_type(W, ambiguous) is None
    assert probe.root_type(W, "nothing-like-this") is None


def test_index_counts():
    counts = probe.index_counts()
    assert counts["particles"] == counts["slot_tables"]
    assert counts["multiple"] >= counts["ambiguous"] > 0


def test_compact_image_answers_as_the_json_index():
    counts, mismatches = probe.compact_index_check()
    assert mismatches == []
    assert counts["roots"] == counts["names"] == 3702
    assert counts["child_maps"] == 4315
    assert counts["children"] > 10_000
    assert counts["namespaces"] == 168
    assert counts["facade_types"] == 4119
    assert counts["attributes"] > 9_000
    assert counts["facade_members"] == 4251
    assert counts["slot_tables"] == counts["particles"] == 2122
    assert counts["slots"] > 5_000
    # Semantic constraints; top-level sections, types and enumerations
    # parsed one by one.
    assert counts["constraints"] == 948
    assert counts["entries"] == 7 + 4315 + 582


FIRST_TYPING = f"""
import resource
from quorvel import _core
xml = _core.Xml(b'<w:document xmlns:w="{W}"><w:body><w:p/></w:body></w:document>')
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
types = [_core.element_type(xml, i) for i in xml.element_ids()]
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(types, grown)
"""


def test_first_element_typing_loads_no_json():
    # Parsing the schema JSON and building its maps grows the process by
    # about 50 MB; typing reads the compact image in place.
    result = subprocess.run(
        [sys.executable, "-P", "-c", FIRST_TYPING], capture_output=True, text=True, check=True
    )
    types, grown = result.stdout.rsplit(" ", 1)
    assert types == "['w:CT_Document/w:document', 'w:CT_Body/w:body', 'w:CT_P/w:p']"
    assert int(grown) < 20 * 1024


FIRST_ANALYSIS = f"""
import json, resource, sys
sys.path.insert(0, TESTS)
from quorvel import _core
import schema_probe
probe = schema_probe.find()
doc = (
    b'<w:document xmlns:w="{W}"><w:body><w:p><w:pPr><w:jc w:val="middle"/>'
    b'<w:spacing w:before="-5"/></w:pPr><w:r><w:rPr><w:i w:val="off"/><w:sz w:val="x"/></w:rPr>'
    b'<w:t>x</w:t></w:r></w:p><w:sectPr/></w:body></w:document>'
)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
report = json.loads(probe.analyze_schema(doc, "Microsoft365"))
xml = _core.Xml(doc)
[i] = [n for n in xml.element_ids() if xml.qname(n) == ("{W}", "i")]
_core.set_typed_attribute(xml, i, "w:CT_OnOff/w:i", "Val", "true")
value = _core.typed_attribute(xml, i, "w:CT_OnOff/w:i", "Val")
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
issues = sorted((x["rule_id"], x["actual"]) for x in report["issues"])
print(json.dumps([issues, report["source"]["repo"], value]), grown)
"""


def test_first_analysis_and_typed_attributes_parse_only_their_entries():
    # Types, enumerations, constraints and the report's source are parsed
    # one by one; parsing the whole JSON would grow the process by ~45 MB.
    out = subprocess.run(
        [sys.executable, "-P", "-c", FIRST_ANALYSIS.replace("TESTS", repr(str(HERE)))],
        capture_output=True,
        text=True,
        check=True,
    )
    answer, grown = out.stdout.rsplit(" ", 1)
    issues, repo, value = json.loads(answer)
    assert issues == [
        ["attribute-facet:RequiredValidator", "middle"],
        ["attribute-lexical", "middle"],
        ["attribute-union", "-5"],
        ["attribute-union", "x"],
        ["child-particle", ["w:CT_Jc/w:jc", "w:CT_Spacing/w:spacing"]],
    ]
    assert repo == "dotnet/Open-XML-SDK"
    assert value == "true"
    assert int(grown) < 20 * 1024


def test_part_catalogue_answers_as_the_json_parts():
    counts, mismatches = probe.part_catalogue_check()
    assert mismatches == []
    assert counts["classes"] == 128
    assert counts["roots"] > 90
    assert counts["permits"] > 400
    assert counts["by_content"] > 100


# One package with styles, numbering and a comment-ready body; each call runs
# first in its own interpreter, which must not grow by the ~45 MB that parsing
# the schema JSON costs.
FIRST_CALL = """
import resource, sys
sys.path.insert(0, {tests!r})
from minidocx import CT, REL, W, build
from quorvel import _core as core

styles = f'<w:styles xmlns:w="{{W}}"><w:style w:type="paragraph" w:styleId="A"><w:name w:val="a"/></w:style></w:styles>'
numbering = (
    f'<w:numbering xmlns:w="{{W}}"><w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0">'
    '<w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>'
    '<w:num w:numId="1"><w:abstractNumId w:val="1"/></w:num></w:numbering>'
)
data = build(
    parts={{
        "/word/styles.xml": (CT + "styles+xml", styles.encode()),
        "/word/numbering.xml": (CT + "numbering+xml", numbering.encode()),
    }},
    rels={{
        "/word/document.xml": [
            ("rIdS", REL + "styles", "styles.xml"),
            ("rIdN", REL + "numbering", "numbering.xml"),
        ]
    }},
)
package = core.Package(data)
main = package.xml(package.main_part)
body = main.element_children(main.root)[0]

def comment():
    story = core.NativeStory(main, body)
    return core.NativeComments(package).add(story.find("Body"), "note", "Ann").text

def imported():
    source = core.Package(data)
    xml = source.xml(source.main_part)
    blocks = [(xml, c) for c in xml.element_children(xml.element_children(xml.root)[0])]
    return len(core.import_content(source, blocks, package, main, body, 0))

calls = {{
    "style_items": lambda: [s.id for s in core.style_items(package)],
    "numbering_items": lambda: [n.id for n in core.numbering_items(package)],
    "comment add": comment,
    "package_stories": lambda: [p.uri for p, _ in core.package_stories(package)],
    "import_content": imported,
    "add_declared_part": lambda: core.add_declared_part(package, "WebSettingsPart").uri,
}}
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
result = calls[{call!r}]()
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(repr(result), grown)
"""


@pytest.mark.parametrize(
    "call, result",
    [
        ("style_items", "['A']"),
        ("numbering_items", "[1]"),
        ("comment add", "'note'"),
        ("package_stories", "['/word/document.xml']"),
        ("import_content", "1"),
        ("add_declared_part", "'/word/webSettings.xml'"),
    ],
)
def test_first_part_catalogue_use_loads_no_json(call, result):
    script = FIRST_CALL.format(tests=str(Path(__file__).resolve().parent), call=call)
    out = subprocess.run(
        [sys.executable, "-P", "-c", script], capture_output=True, text=True, check=True
    )
    answer, grown = out.stdout.rsplit(" ", 1)
    assert answer == result
    assert int(grown) < 20 * 1024


def named(type_id, **extra):
    return dict({"Name": type_id}, **extra)


def match(particle, types, start=0, target=6, owner="", budget=100_000, uris=None):
    children = [(t, (uris or {}).get(t, "")) for t in types]
    return probe.match(json.dumps(particle), children, start, target, owner, budget)


def test_sequence_of_optionals_matches_no_children():
    p = {"Kind": "Sequence", "Items": [named("a", Occurs=[{"Max": 1}]), named("b", Occurs=[{}])]}
    assert match(p, [])[0] == [0]


def test_named_at_most_once_never_takes_two():
    assert match(named("a", Occurs=[{"Max": 1}]), ["a", "a"])[0] == [0, 1]


def test_absent_particle_ends_at_start_and_uses_a_step():
    positions, gaps, left = match(
        named("a", InitialVersion="Office2010"), ["a"], target=0, budget=5
    )
    assert (positions, gaps, left) == ([0], [], 4)


def test_untyped_child_matches_any_only():
    assert match(named("w:CT_P/w:p"), [""])[0] == []
    assert match({"Kind": "Any"}, [""])[0] == [1]


@pytest.mark.parametrize("uri, accepted", [("", True), ("urn:owner", False), ("urn:other", True)])
def test_other_namespace_rule(uri, accepted):
    positions = match(
        {"Kind": "Any", "Namespace": "##other"}, ["x"], owner="urn:owner", uris={"x": uri}
    )[0]
    assert positions == ([1] if accepted else [])


def test_unknown_namespace_rule_and_kind_are_gaps():
    assert match({"Kind": "Any", "Namespace": "##weird"}, ["x"])[:2] == (
        [],
        ["particle:namespace:##weird"],
    )
    assert match({"Kind": "Interleave"}, ["x"])[:2] == ([], ["particle:Interleave"])
    assert match({}, ["x"])[:2] == ([], ["particle:"])


def test_all_walk_stops_at_repeated_member():
    p = {"Kind": "All", "Items": [named("A", Occurs=[{"Max": 1}]), named("B", Occurs=[{"Max": 1}])]}
    assert match(p, ["A", "B", "A"], start=0)[0] == [0, 1, 2]


def test_all_with_required_members_and_unsupported_member():
    p = {
        "Kind": "All",
        "Items": [named("A"), named("B", Occurs=[{"Max": 1}]), named("C", Occurs=[{}])],
    }
    positions, gaps, _ = match(p, ["B", "A"])
    assert positions == [2]
    assert gaps == ["particle:all-member"]


def test_budget_of_one_for_sequence():
    p = {"Kind": "Sequence", "Items": [named("a")]}
    assert match(p, ["a"], budget=1) == ([], ["particle:budget"], 0)


def test_require_filter_is_a_gap_but_matching_goes_on():
    assert match(named("a", RequireFilter=True), ["a"])[:2] == ([1], ["particle:RequireFilter"])


def test_target_rank_above_range_is_an_internal_fault():
    with pytest.raises(BaseException) as raised:
        match(named("a"), ["a"], target=7)
    assert not isinstance(raised.value, Exception)  # the panic exception is a BaseException


DOC_PARTS = {
    "Kind": "Choice",
    "Items": [
        {
            "Name": "w:CT_DocPart/w:docPart",
            "Occurs": [
                {"IncludeVersion": True},
                {"Min": 1, "IncludeVersion": True, "Version": "Office2010"},
            ],
        }
    ],
}


def test_doc_parts_bounds_by_version():
    item = DOC_PARTS["Items"][0]
    bounds = probe.bounds(json.dumps(item))
    assert bounds[0] == (True, 0, 0)
    assert all(b == (True, 1, 0) for b in bounds[1:])
    assert match(DOC_PARTS, [], target=0)[0] == [0]
    assert match(DOC_PARTS, [], target=1)[0] == []


@pytest.mark.parametrize(
    "particle, bounds",
    [
        (
            named("a", InitialVersion="Office2010", Occurs=[{"Max": 1}]),
            [(False, 0, 0)] + [(True, 0, 1)] * 6,
        ),
        (
            {
                "Kind": "Group",
                "Occurs": [
                    {"IncludeVersion": True, "Max": 10},
                    {"IncludeVersion": True, "Version": "Office2010"},
                ],
            },
            [(True, 0, 10)] + [(True, 0, 0)] * 6,
        ),
        (named("a"), [(True, 1, 1)] * 7),
        (named("a", Occurs=[{}]), [(True, 0, 0)] * 7),
        (named("a", Occurs=[5]), [(True, 0, 0)] * 7),
        (named("a", InitialVersion="Office2099"), [(False, 1, 1)] * 7),
    ],
)
def test_bounds(particle, bounds):
    got = probe.bounds(json.dumps(particle))
    assert [b if b[0] else (False,) for b in got] == [b if b[0] else (False,) for b in bounds]


def slots(particle):
    return {local: rank for (uri, local), rank in probe.slot_table(json.dumps(particle)).items()}


def test_slot_table_of_sequence_and_choice():
    p = {
        "Kind": "Sequence",
        "Items": [
            named("w:CT_A/w:a"),
            {"Kind": "Choice", "Items": [named("w:CT_B/w:b"), named("w:CT_C/w:c")]},
            named("w:CT_D/w:d", Occurs=[{}]),
        ],
    }
    assert slots(p) == {"a": 0, "b": 1, "c": 1, "d": 2}


def test_name_in_two_places_has_no_rank():
    p = {"Kind": "Sequence", "Items": [named("w:T/w:a"), named("w:T/w:b"), named("w:T/w:a")]}
    assert slots(p) == {"b": 1}


def test_multi_element_sequence_inside_choice_has_no_rank():
    p = {
        "Kind": "Sequence",
        "Items": [
            named("w:T/w:x"),
            {
                "Kind": "Choice",
                "Items": [
                    {"Kind": "Sequence", "Items": [named("w:T/w:a"), named("w:T/w:b")]},
                    named("w:T/w:c"),
                ],
            },
        ],
    }
    assert slots(p) == {"x": 0, "c": 1}


def test_repeatable_multi_slot_sequence_excludes_its_names():
    inner = {"Kind": "Sequence", "Occurs": [{}], "Items": [named("w:T/w:a"), named("w:T/w:b")]}
    assert slots({"Kind": "Sequence", "Items": [named("w:T/w:x"), inner]}) == {"x": 0}
    once = dict(inner, Occurs=[{"Max": 1}, {"Max": 1, "Version": "Office2010"}])
    assert slots({"Kind": "Sequence", "Items": [named("w:T/w:x"), once]}) == {
        "x": 0,
        "a": 1,
        "b": 2,
    }


def test_repeated_single_element_keeps_rank_and_wildcard_unorders():
    assert slots(
        {"Kind": "Sequence", "Items": [named("w:T/w:a", Occurs=[{}]), named("w:T/w:b")]}
    ) == {"a": 0, "b": 1}
    assert slots({"Kind": "Sequence", "Items": [named("w:T/w:a"), {"Kind": "Any"}]}) == {}


def test_slot_names_resolve_prefix_and_type_id_element_part():
    table = probe.slot_table(
        json.dumps({"Kind": "Sequence", "Items": [named("a:CT_X/w14:y"), named("zz:T/q")]})
    )
    assert table == {(W14, "y"): 0, ("", "q"): 1}


def test_paragraph_properties_slot_table_puts_pstyle_first():
    table = probe.type_slots("w:CT_PPr/w:pPr")
    assert table[(W, "pStyle")] == 0
    assert table[(W, "keepNext")] < table[(W, "spacing")] < table[(W, "jc")]
    assert probe.type_slots("w:CT_OnOff/w:b") is None
