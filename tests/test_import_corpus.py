"""The whole body of each feature document imported into a new package: an
accepted import opens in python-docx and validates with no issue the source
did not have; a refused one is refused with one of the import's own
messages; the source stays byte for byte as it was either way."""

import io
import json

import docx
import pytest

import quorvel._core as core
from corpus_outcomes import Stop, pinned, refusal
from helpers import FEATURES as FEATURE_FOLDER

FEATURES = sorted(FEATURE_FOLDER.glob("*.docx"))
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

# The refusals an import of a whole body may meet: structures that cannot
# be carried, relationships other than images and hyperlinks, and blocks in
# revision context.
REFUSALS = (
    "Unsupported imported structure: ",
    "Unsupported imported relationship: ",
    "VML shape identity/dependencies are unsupported",
    "Drawing connector identities are unsupported",
    "Paragraph or table revision context is unsupported",
    "Import must include complete, unique bookmark ranges",
    "Image has additional package dependencies",
)


def rule_ids(package):
    return {issue["rule_id"] for issue in json.loads(core.validate_package(package))["issues"]}


def body_blocks(package):
    xml = package.xml(package.main_part)
    body = next(c for c in xml.element_children(xml.root) if xml.qname(c) == (W, "body"))
    blocks = [c for c in xml.element_children(body) if xml.qname(c) in ((W, "p"), (W, "tbl"))]
    return xml, blocks


@pytest.mark.parametrize("path", FEATURES, ids=[p.name for p in FEATURES])
@pinned("import: whole body")
def test_whole_body_import(path):
    data = path.read_bytes()
    try:
        source = core.Package(data)
    except (ValueError, NotImplementedError, KeyError) as error:
        raise Stop(refusal(error)) from error
    xml, blocks = body_blocks(source)
    destination = core.Package.new()
    dxml = destination.xml("/word/document.xml")
    dbody = dxml.element_children(dxml.root)[0]
    try:
        inserted = core.import_content(source, [(xml, b) for b in blocks], destination, dxml, dbody)
    except (NotImplementedError, ValueError) as refused:
        assert str(refused).startswith(REFUSALS)
        assert destination.bytes() == core.Package.new().bytes()
    else:
        assert len(inserted) == len(blocks)
        result = core.Package(destination.bytes())
        assert rule_ids(result) <= rule_ids(source)
        assert len(docx.Document(io.BytesIO(destination.bytes())).element.body) >= len(blocks)
    assert source.bytes() == data
