"""The content-model matcher against a plain round-by-round matcher written
here, on generated models and child lists, and on the long and repeated
shapes that real documents have."""

import json
import random

import pytest

import schema_probe
from quorvel import _core
from validation_fixtures import document

probe = schema_probe.load()

OWNER = "urn:owner"
UNLIMITED = 10**15


def occurrence_bounds(particle):
    """(min, max) with max 0 for unbounded, for particles without versions."""
    occurs = particle.get("Occurs")
    if not isinstance(occurs, list) or not occurs:
        return 1, 1
    entry = occurs[-1]
    return entry.get("Min", 0), entry.get("Max", 0)


def one_pass(particle, children, p, gaps):
    """The ends of one repetition of `particle`'s body from position p."""
    n = len(children)
    if "Name" in particle:
        return {p + 1} if p < n and children[p][0] == particle["Name"] else set()
    kind = particle.get("Kind", "")
    if kind == "Any":
        if p == n:
            return set()
        rule, uri = particle.get("Namespace", ""), children[p][1]
        accepted = {
            "": True,
            "##any": True,
            "##local": uri == "",
            "##other": uri == "" or uri != OWNER,
            "##targetNamespace": uri == OWNER,
        }.get(rule)
        if accepted is None:
            gaps.add("particle:namespace:" + rule)
        return {p + 1} if accepted else set()
    if kind in ("Sequence", "Group"):
        reached = {p}
        for item in particle.get("Items", []):
            reached = set().union(*(reference(item, children, s, gaps) for s in sorted(reached)))
            if not reached:
                break
        return reached
    if kind == "Choice":
        return set().union(*(reference(item, children, p, gaps) for item in particle["Items"]))
    if kind == "All":
        members = {}
        for item in particle["Items"]:
            low, high = occurrence_bounds(item)
            if "Name" not in item or low > 1 or high != 1:
                gaps.add("particle:all-member")
                continue
            members[item["Name"]] = low == 1
        required = sum(members.values())
        ends = set() if required else {p}
        seen = set()
        for c in range(p, n):
            name = children[c][0]
            if not members or name not in members or name in seen:
                break
            seen.add(name)
            if sum(members[m] for m in seen) == required:
                ends.add(c + 1)
        return ends
    gaps.add("particle:" + kind)
    return set()


def reference(particle, children, start, gaps):
    """Every end of `particle` from `start`, repetition by repetition: each
    round expands every position the round before reached."""
    if particle.get("RequireFilter") is True:
        gaps.add("particle:RequireFilter")
    low, high = occurrence_bounds(particle)
    n = len(children)
    limit = n + 1 if high == 0 else min(low + n + 1, high)
    results = {start} if low == 0 else set()
    current = {start}
    for i in range(1, limit + 1):
        following = set()
        for p in sorted(current):
            following |= one_pass(particle, children, p, gaps)
        if i >= low:
            results |= following
        if following == current or not following:
            break
        current = following
    return results


OCCURS = [
    None,
    None,
    [{}],
    [{"Max": 1}],
    [{"Min": 1}],
    [{"Max": 2}],
    [{"Min": 2}],
    [{"Min": 2, "Max": 3}],
    [{"Min": 3, "Max": 2}],
    [{"Min": 1, "Max": 1}],
]


def generated_particle(rng, depth):
    roll = rng.random()
    if depth == 0 or roll < 0.3:
        if rng.random() < 0.15:
            node = {"Kind": "Any"}
            rule = rng.choice([None, "##any", "##other", "##local", "##targetNamespace", "##odd"])
            if rule:
                node["Namespace"] = rule
        else:
            node = {"Name": rng.choice("abc")}
    elif roll < 0.4:
        members = [{"Name": name, "Occurs": rng.choice([None, [{"Max": 1}]])} for name in "ab"]
        if rng.random() < 0.2:
            members.append({"Name": "c", "Occurs": [{}]})
        node = {"Kind": "All", "Items": members}
    elif roll < 0.42:
        node = {"Kind": "Interleave"}
    else:
        node = {
            "Kind": rng.choice(["Sequence", "Group", "Choice"]),
            "Items": [generated_particle(rng, depth - 1) for _ in range(rng.randint(1, 3))],
        }
    occurs = rng.choice(OCCURS)
    if occurs is not None:
        node["Occurs"] = occurs
    if rng.random() < 0.03:
        node["RequireFilter"] = True
    return {key: value for key, value in node.items() if value is not None}


def generated_cases(count, seed=23):
    rng = random.Random(seed)
    for _ in range(count):
        particle = generated_particle(rng, 3)
        children = [
            (rng.choice(["a", "b", "c", ""]), rng.choice(["", OWNER, "urn:other"]))
            for _ in range(rng.randint(0, 6))
        ]
        yield particle, children, rng.randint(0, len(children))


def test_matcher_agrees_with_round_by_round_matching():
    for particle, children, start in generated_cases(600):
        gaps = set()
        expected = sorted(reference(particle, children, start, gaps))
        positions, found, _ = probe.match(
            json.dumps(particle), children, start, 6, OWNER, UNLIMITED
        )
        assert (positions, found) == (expected, sorted(gaps)), (particle, children, start)


def content_issues(report):
    return [i for i in report["issues"] if i["rule_id"] == "child-particle"]


def particle_gaps(report):
    return [g for g in report["coverage"]["gaps"] if g.startswith("particle:")]


PARAGRAPHS = "<w:p/>" * 3000


@pytest.mark.parametrize(
    ("body", "node_names"),
    [
        (PARAGRAPHS, []),
        ("<w:p/>" * 3000 + "<w:sectPr/><w:p/>", ["body"]),
        ("<w:p><w:r/></w:p>" * 1000 + "<w:p>" + "<w:r/>" * 2000 + "<w:pPr/></w:p>", ["p"]),
    ],
    ids=["long body of paragraphs", "section late in a long body", "properties after 2000 runs"],
)
def test_long_content_is_decided(body, node_names):
    data = document(body)
    report = json.loads(probe.analyze_schema(data, "Microsoft365"))
    assert particle_gaps(report) == []
    tree = _core.Xml(data)
    assert [tree.qname(i["node"])[1] for i in content_issues(report)] == node_names


SDT = "<w:sdt><w:sdtPr><w:alias w:val='a'/></w:sdtPr><w:sdtEndPr/><w:sdtContent>{}</w:sdtContent></w:sdt>"
SDT_OUT_OF_ORDER = "<w:sdt><w:sdtContent>{}</w:sdtContent><w:sdtPr/></w:sdt>"
CUSTOM_XML = "<w:customXml w:element='e'><w:customXmlPr/>{}</w:customXml>"


def controls_at_every_level(control):
    """A block, row, cell and run level control, each around valid content."""
    cell = control.format("<w:tc><w:p/></w:tc>")
    row = control.format(f"<w:tr>{cell}</w:tr>")
    return (
        control.format("<w:p/>")
        + f"<w:tbl><w:tblPr/><w:tblGrid/>{row}</w:tbl>"
        + f"<w:p>{control.format('<w:r/>')}</w:p>"
    )


PROPERTY_TYPES = {
    "sdtPr": "w:CT_SdtPr/w:sdtPr",
    "sdtEndPr": "w:CT_SdtEndPr/w:sdtEndPr",
    "customXmlPr": "w:CT_CustomXmlPr/w:customXmlPr",
}


@pytest.mark.parametrize(
    ("body", "faulty"),
    [
        (controls_at_every_level(SDT), 0),
        (controls_at_every_level(CUSTOM_XML), 0),
        (controls_at_every_level(SDT_OUT_OF_ORDER), 4),
    ],
    ids=["content controls", "custom XML", "control properties after the content"],
)
def test_control_properties_are_typed_children(body, faulty):
    # Block, row, cell and run controls name their properties only in their
    # content models; the properties are typed by them.
    data = document(body)
    report = json.loads(probe.analyze_schema(data, "Microsoft365"))
    tree = _core.Xml(data)
    assert [tree.qname(i["node"])[1] for i in content_issues(report)] == ["sdt"] * faulty
    assert not [g for g in report["coverage"]["gaps"] if g.startswith("untyped:")]
    properties = [i for i in tree.element_ids() if tree.qname(i)[1] in PROPERTY_TYPES]
    assert len(properties) >= 4
    for i in properties:
        assert _core.element_type(tree, i) == PROPERTY_TYPES[tree.qname(i)[1]]
