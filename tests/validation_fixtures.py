"""Shared pieces of the validation tests: namespace names, small documents
built in code, the expected report skeletons and the JSON form of the
reports (compact, sorted keys, non-ASCII as itself)."""

from __future__ import annotations

import json

from helpers import VOCABULARY
from quorvel import _core

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
W15 = "http://schemas.microsoft.com/office/word/2012/wordml"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL = R + "/"

SOURCE = json.loads((VOCABULARY / "sdk-source.json").read_text())

MC_PROVENANCE = {"source": "SDK CompatibilityRuleAttributesValidator / AlternateContentValidator"}
XSD_PROVENANCE = {"source": "ECMA-376 / MS-DOCX XSD", "engine": "libxml2"}
# The paragraph's checks at Microsoft365: its two Office 2010 id constraints
# have shapes that are not evaluated.
PARAGRAPH_GAPS = ["semantic:sdk-schematron-827", "semantic:sdk-schematron-829"]


def text(value) -> str:
    """The report writer's form of a JSON value."""
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def document(body: str, declarations: str = "") -> bytes:
    return f'<w:document xmlns:w="{W}"{declarations}><w:body>{body}</w:body></w:document>'.encode()


def analyze(data: bytes, *args, **kwargs) -> dict:
    return json.loads(_core.analyze(_core.Xml(data), *args, **kwargs))


def report(issues, gaps, nodes, *, semantic=0, regions=(), xsd=1, target="Microsoft365") -> dict:
    return {
        "coverage": {
            "complete": False,
            "gaps": sorted(gaps),
            "schema_nodes_checked": nodes,
            "semantic_checks": semantic,
            "skipped_regions": list(regions),
            "xsd_roots_checked": xsd,
        },
        "issues": list(issues),
        "source": SOURCE,
        "target": target,
    }


def issue(rule_id, category, node, expected, actual, provenance) -> dict:
    return {
        "actual": actual,
        "category": category,
        "expected": expected,
        "node": node,
        "rule_id": rule_id,
        "rule_provenance": provenance,
        "severity": "error",
    }


def wml_source(index: int) -> dict:
    return {
        "path": "data/schemas/schemas_openxmlformats_org_wordprocessingml_2006_main.json",
        "pointer": f"/Types/{index}",
    }
