"""Package validation: relationships and part rules, part roots, archive
integrity, the analysis of every part and the package report, on packages
built in code and on the corpora."""

from __future__ import annotations

import collections
import io
import json
import struct
import zipfile
import zlib
from pathlib import Path

import pytest

import minidocx
from corpus_outcomes import Stop, pinned, refusal
from helpers import DATA, progress_during
from quorvel import _core
from validation_fixtures import PARAGRAPH_GAPS, REL, SOURCE, W, text

IMAGE_CT = "image/png"
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(200))
MAIN = "/word/document.xml"
MAIN_PROVENANCE = {"path": "data/parts/MainDocumentPart.json"}


def validate(data: bytes, target: str = "Microsoft365") -> dict:
    return json.loads(_core.validate_package(_core.Package(data), target))


def package_report(
    issues=(),
    gaps=PARAGRAPH_GAPS,
    incomplete=(),
    nodes=5,
    semantic=0,
    xsd=1,
    regions=(),
    scope=(MAIN,),
    target="Microsoft365",
):
    return {
        "coverage": {
            "complete": False,
            "gaps": sorted(gaps),
            "incomplete_dependencies": list(incomplete),
            "schema_nodes_checked": nodes,
            "semantic_checks": semantic,
            "skipped_regions": list(regions),
            "xsd_roots_checked": xsd,
        },
        "issues": list(issues),
        "scope": {"part_uris": list(scope)},
        "source": SOURCE,
        "target": target,
    }


def package_issue(
    rule_id, part_uri, expected, actual, provenance=MAIN_PROVENANCE, target="Microsoft365"
):
    return {
        "actual": actual,
        "category": "package",
        "expected": expected,
        "node": None,
        "part_uri": part_uri,
        "rule_id": rule_id,
        "rule_provenance": provenance,
        "severity": "error",
        "target": target,
    }


def with_image(compression=zipfile.ZIP_STORED) -> bytes:
    data = minidocx.build(
        parts={"/word/media/image1.png": (IMAGE_CT, PNG)},
        rels={MAIN: [("rId9", REL + "image", "media/image1.png")]},
    )
    if compression == zipfile.ZIP_STORED:
        return data
    # Rebuild with the image deflated.
    source = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for info in source.infolist():
            kind = compression if info.filename.endswith(".png") else zipfile.ZIP_DEFLATED
            minidocx.add_entry(archive, info.filename, source.read(info.filename), kind)
    return out.getvalue()


def crc_positions(data: bytes, payload: bytes) -> list[int]:
    packed = struct.pack("<I", zlib.crc32(payload))
    positions, start = [], 0
    while (found := data.find(packed, start)) >= 0:
        positions.append(found)
        start = found + 1
    assert len(positions) == 2  # local and central header
    return positions


def test_minimal_package_report_in_exact_text():
    produced = _core.validate_package(_core.Package(minidocx.build()))
    assert produced == text(package_report())


def test_target_and_argument_checks():
    package = _core.Package(minidocx.build())
    for target in ("Office2099", "office2007"):
        with pytest.raises(ValueError, match="^unknown validation target$"):
            _core.validate_package(package, target)
    with pytest.raises(TypeError, match="package"):
        _core.validate_package(minidocx.build())
    with pytest.raises(TypeError, match="target"):
        _core.validate_package(package, target=2007)
    with pytest.raises(ValueError):
        _core.validate_package(package, "Office\ud8002007")
    assert _core.validate_package(package=package, target="Office2010")


def test_wrong_root_is_reported_and_still_analysed():
    data = minidocx.build(document=f'<w:body xmlns:w="{W}"><w:p/></w:body>'.encode())
    produced = validate(data)
    assert produced["issues"][0] == package_issue("part-root", MAIN, [W, "document"], [W, "body"])
    assert produced["coverage"]["schema_nodes_checked"] == 2
    assert produced["scope"]["part_uris"] == [MAIN]


def test_strict_root_is_a_gap():
    strict = "http://purl.oclc.org/ooxml/wordprocessingml/main"
    produced = validate(
        minidocx.build(document=f'<w:document xmlns:w="{strict}"><w:body/></w:document>'.encode())
    )
    assert f"strict-part-root:{MAIN}" in produced["coverage"]["gaps"]
    assert [i["rule_id"] for i in produced["issues"] if i["category"] == "package"] == []


def test_image_part_is_neither_scope_nor_gap():
    produced = validate(with_image())
    assert produced == package_report()


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
def test_one_flipped_crc_byte_in_an_image_entry(compression):
    data = bytearray(with_image(compression))
    for position in crc_positions(bytes(data), PNG):
        data[position] ^= 0x01
    produced = validate(bytes(data))
    integrity = [i for i in produced["issues"] if i["rule_id"] == "archive-integrity"]
    assert len(integrity) == 1
    record = integrity[0]
    assert record["part_uri"] == "/word/media/image1.png"
    assert record["expected"] == "readable payload with matching CRC and size"
    assert record["rule_provenance"] == {"source": "ZIP"}
    assert produced["coverage"]["incomplete_dependencies"] == [
        {"part_uri": "/word/media/image1.png", "error": record["actual"]}
    ]
    assert len(produced["issues"]) == 1


def test_payload_size_that_differs_from_the_index():
    data = bytearray(with_image(zipfile.ZIP_DEFLATED))
    for position in crc_positions(bytes(data), PNG):
        size_at = position + 8
        (size,) = struct.unpack_from("<I", data, size_at)
        struct.pack_into("<I", data, size_at, size + 1)
    produced = validate(bytes(data))
    assert [i["actual"] for i in produced["issues"]] == [
        "ZIP payload size does not match its index"
    ]


def test_removed_part_is_not_read_from_the_archive():
    data = bytearray(minidocx.build(parts={"/extra.bin": ("application/octet-stream", PNG)}))
    for position in crc_positions(bytes(data), PNG):
        data[position] ^= 0x01
    assert [i["part_uri"] for i in validate(bytes(data))["issues"]] == ["/extra.bin"]
    package = _core.Package(bytes(data))
    package.remove_part("/extra.bin")
    assert json.loads(_core.validate_package(package))["issues"] == []


def test_unparsable_part_and_incomplete_dependencies():
    comments = "/word/comments.xml"
    body = '<w:p><w:r><w:commentReference w:id="3"/></w:r></w:p>'
    data = minidocx.build(
        document=f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>'.encode(),
        parts={comments: (minidocx.CT + "comments+xml", b"<w:comments")},
        rels={MAIN: [("rId3", REL + "comments", "comments.xml")]},
    )
    produced = validate(data)
    xml_issue = produced["issues"][0]
    assert (xml_issue["rule_id"], xml_issue["part_uri"], xml_issue["expected"]) == (
        "part-xml",
        comments,
        "well-formed XML",
    )
    assert xml_issue["rule_provenance"] == {"path": "data/parts/WordprocessingCommentsPart.json"}
    assert produced["coverage"]["incomplete_dependencies"] == [
        {"part_uri": comments, "error": xml_issue["actual"]}
    ]
    assert "dependency:WordprocessingCommentsPart" in produced["coverage"]["gaps"]
    assert [i["rule_id"] for i in produced["issues"]] == ["part-xml"]


def test_complete_dependencies_turn_a_missing_part_into_a_violation():
    body = '<w:p><w:r><w:commentReference w:id="3"/></w:r></w:p>'
    produced = validate(
        minidocx.build(
            document=f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>'.encode()
        )
    )
    semantic = [i for i in produced["issues"] if i["category"] == "semantic"]
    assert [(i["rule_id"], i["part_uri"], i["target"]) for i in semantic] == [
        ("sdk-schematron-511", MAIN, "Microsoft365")
    ]


def test_comment_reference_resolves_to_the_comments_part():
    body = '<w:p><w:r><w:commentReference w:id="3"/></w:r></w:p>'
    comments = f'<w:comments xmlns:w="{W}"><w:comment w:id="3" w:author="a"><w:p/></w:comment></w:comments>'
    produced = validate(
        minidocx.build(
            document=f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>'.encode(),
            parts={"/word/comments.xml": (minidocx.CT + "comments+xml", comments.encode())},
            rels={MAIN: [("rId3", REL + "comments", "comments.xml")]},
        )
    )
    assert [i for i in produced["issues"] if i["category"] == "semantic"] == []
    assert produced["scope"]["part_uris"] == [MAIN, "/word/comments.xml"]


def test_relationship_rules():
    footnotes = f'<w:footnotes xmlns:w="{W}"/>'.encode()
    data = minidocx.build(
        parts={
            "/word/footnotes.xml": (minidocx.CT + "footnotes+xml", footnotes),
            "/word/styles.xml": ("application/xml", f'<w:styles xmlns:w="{W}"/>'.encode()),
            "/word/odd.bin": ("application/octet-stream", b"x"),
        },
        rels={
            MAIN: [
                ("rId1", REL + "footnotes", "footnotes.xml"),
                ("rId2", REL + "footnotes", "footnotes.xml"),
                ("rId3", REL + "styles", "styles.xml"),
                ("rId4", REL + "missing", "missing.xml"),
                ("rId5", "urn:custom", "odd.bin"),
                ("rId6", REL + "hyperlink", "http://example.com/", "External"),
            ]
        },
    )
    produced = validate(data)
    package = [
        (i["rule_id"], i["part_uri"], i["actual"])
        for i in produced["issues"]
        if i["category"] == "package"
    ]
    counts = collections.Counter(rule for rule, _, _ in package)
    assert counts == {"relationship-target": 1, "part-content-type": 1, "part-cardinality": 1}
    target = next(i for i in produced["issues"] if i["rule_id"] == "relationship-target")
    assert (
        target["actual"]["relationship_id"] == "rId4"
        and target["actual"]["target"] == "missing.xml"
    )
    assert target["actual"] in produced["coverage"]["incomplete_dependencies"]
    content = next(i for i in produced["issues"] if i["rule_id"] == "part-content-type")
    assert content["actual"] == {"part_uri": "/word/styles.xml", "content_type": "application/xml"}
    assert content["expected"] == minidocx.CT + "styles+xml"
    cardinality = next(i for i in produced["issues"] if i["rule_id"] == "part-cardinality")
    assert (cardinality["actual"], cardinality["expected"]) == (
        2,
        "at most one " + REL + "footnotes",
    )
    gaps = produced["coverage"]["gaps"]
    assert "unchecked-part:/word/styles.xml" in gaps and "opaque-part:/word/odd.bin" in gaps
    assert produced["scope"]["part_uris"] == [MAIN, "/word/footnotes.xml"]


def test_parts_stay_loaded_after_validation():
    package = _core.Package(minidocx.build())
    _core.validate_package(package)
    tree = package.xml(MAIN)
    assert tree.same_state(package.xml(MAIN))


def corpus(name):
    return sorted((DATA / name).glob("*.docx"))


def open_or_none(path: Path):
    try:
        return _core.Package(path.read_bytes())
    except ValueError:
        return None


@pytest.mark.parametrize("path", corpus("corpus"), ids=lambda p: p.name)
@pinned("validation: corpus documents")
def test_corpus_documents_validate(path):
    try:
        package = _core.Package(path.read_bytes())
    except ValueError as error:
        raise Stop(refusal(error)) from error
    produced = json.loads(_core.validate_package(package))
    assert produced["coverage"]["complete"] is False
    assert produced["scope"]["part_uris"]
    # Word's extension markup never reaches libxml2 where the view removes it.
    for issue in produced["issues"]:
        if issue["category"] == "xsd":
            assert "schemas.microsoft.com/office/word/2010/wordml}" not in issue["actual"]
            assert "schemas.microsoft.com/office/word/2012/wordml}" not in issue["actual"]


def test_feature_corpus_documents_validate():
    paths = corpus("corpus-features")
    validated = 0
    for path in paths:
        package = open_or_none(path)
        if package is None:
            continue
        json.loads(_core.validate_package(package))
        validated += 1
    assert validated >= 300


def test_relationship_type_of_another_class_is_not_allowed():
    slide = REL + "slide"
    produced = validate(
        minidocx.build(
            parts={"/word/slide1.xml": ("application/xml", b"<x/>")},
            rels={MAIN: [("rId8", slide, "slide1.xml")]},
        )
    )
    assert produced["issues"] == [
        package_issue(
            "part-not-allowed",
            MAIN,
            "a permitted MainDocumentPart relationship",
            {
                "id": "rId8",
                "type": slide,
                "target": "slide1.xml",
                "target_mode": "Internal",
                "part_uri": "/word/slide1.xml",
                "part_name": None,
            },
        )
    ]
    assert "opaque-part:/word/slide1.xml" in produced["coverage"]["gaps"]


def test_validation_releases_the_interpreter_lock():
    body = "".join(f"<w:p><w:r><w:t>{i}</w:t></w:r></w:p>" for i in range(300))
    data = minidocx.build(
        document=f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>'.encode()
    )
    package = _core.Package(data)
    tree = package.xml(MAIN)
    assert progress_during(lambda: sum(range(2_000_000))) == 0
    assert progress_during(lambda: _core.analyze(tree)) > 0
    assert progress_during(lambda: _core.validate_package(package)) > 0
