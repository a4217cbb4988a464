"""Package.set_custom_xml: an item part with its properties part and two
relationships, found again by its item id in any letter case, the payload
stored unparsed."""

import io
import zipfile

import pytest

import quorvel._core as core
from minidocx import REL, build

DS = "http://schemas.openxmlformats.org/officeDocument/2006/customXml"
ITEM_TYPE = REL + "customXml"
PROPS_TYPE = REL + "customXmlProps"
PROPS_CT = "application/vnd.openxmlformats-officedocument.customXmlProperties+xml"

SIGNATURE_CT = "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml"


def props_xml(item_id, schema=None):
    head = f'<ds:datastoreItem xmlns:ds="{DS}" ds:itemID="{item_id}"'
    if schema is None:
        return head + "/>"
    return (
        head
        + f'><ds:schemaRefs><ds:schemaRef ds:uri="{schema}"/></ds:schemaRefs></ds:datastoreItem>'
    )


def test_first_items_get_numbers_and_relationships():
    package = core.Package(build())
    part = package.set_custom_xml("{ab-1}", b"<data/>")
    assert part.uri == "/customXml/item1.xml"
    assert package.read_part("/customXml/item1.xml") == b"<data/>"
    assert package.content_type("/customXml/item1.xml") == "application/xml"
    assert package.content_type("/customXml/itemProps1.xml") == PROPS_CT
    assert package.read_part("/customXml/itemProps1.xml").decode() == props_xml("{AB-1}")
    main = [
        (r["type"], r["target"], r["target_mode"])
        for r in package.relationships("/word/document.xml")
    ]
    assert main == [(ITEM_TYPE, "/customXml/item1.xml", "Internal")]
    item = [(r["type"], r["target"]) for r in package.relationships("/customXml/item1.xml")]
    assert item == [(PROPS_TYPE, "/customXml/itemProps1.xml")]
    second = package.set_custom_xml("other", b"x")
    assert second.uri == "/customXml/item2.xml"


def test_same_id_other_case_replaces_payload_only():
    package = core.Package(build())
    first = package.set_custom_xml("{ab-1}", b"<one/>", "urn:schema")
    names = package.part_names()
    again = package.set_custom_xml("{AB-1}", b"<two/>", "urn:other")
    assert again.uri == "/customXml/item1.xml"
    assert package.part_names() == names
    assert package.read_part("/customXml/item1.xml") == b"<two/>"
    assert package.read_part("/customXml/itemProps1.xml").decode() == props_xml(
        "{AB-1}", "urn:schema"
    )
    with pytest.raises(ReferenceError):
        first.read_bytes()


@pytest.mark.parametrize(("schema", "expected"), [(None, props_xml("X")), ("", props_xml("X", ""))])
def test_schema_refs(schema, expected):
    package = core.Package(build())
    package.set_custom_xml("x", b"", schema)
    assert package.read_part("/customXml/itemProps1.xml").decode() == expected


def test_unicode_upper_casing_of_item_id():
    package = core.Package(build())
    package.set_custom_xml("straße-é", b"a")
    assert 'ds:itemID="STRASSE-É"' in package.read_part("/customXml/itemProps1.xml").decode()
    assert package.set_custom_xml("STRASSE-É", b"b").uri == "/customXml/item1.xml"


def test_taken_names_skip_numbers():
    data = build(
        parts={
            "/customXml/ITEM1.xml": ("application/xml", b"<a/>"),
            "/customXml/itemProps2.xml": ("application/xml", b"<b/>"),
        }
    )
    assert core.Package(data).set_custom_xml("n", b"").uri == "/customXml/item3.xml"


@pytest.mark.parametrize("mode", ["external", "wrong-type"])
def test_unrelated_items_are_not_found(mode):
    parts = {
        "/customXml/item1.xml": ("application/xml", b"<a/>"),
        "/customXml/itemProps1.xml": (PROPS_CT, props_xml("K").encode()),
    }
    if mode == "external":
        rels = {
            "/word/document.xml": [("r9", ITEM_TYPE, "http://example.com/item.xml", "External")],
            "/customXml/item1.xml": [("r1", PROPS_TYPE, "itemProps1.xml")],
        }
    else:
        rels = {
            "/word/document.xml": [("r9", ITEM_TYPE, "../customXml/item1.xml")],
            "/customXml/item1.xml": [("r1", REL + "other", "itemProps1.xml")],
        }
    package = core.Package(build(parts=parts, rels=rels))
    assert package.set_custom_xml("k", b"new").uri == "/customXml/item2.xml"
    assert package.read_part("/customXml/item1.xml") == b"<a/>"


def test_existing_item_found_through_relative_targets():
    parts = {
        "/customXml/item1.xml": ("application/xml", b"<a/>"),
        "/customXml/itemProps1.xml": (PROPS_CT, props_xml("{K}").encode()),
    }
    rels = {
        "/word/document.xml": [("r9", ITEM_TYPE, "../customXml/item1.xml")],
        "/customXml/item1.xml": [("r1", PROPS_TYPE, "itemProps1.xml")],
    }
    package = core.Package(build(parts=parts, rels=rels))
    assert package.set_custom_xml("{k}", b"<b/>").uri == "/customXml/item1.xml"
    assert package.read_part("/customXml/item1.xml") == b"<b/>"


def test_payload_is_never_parsed_and_saves():
    package = core.Package(build())
    package.set_custom_xml("k", b"\x00not xml<")
    names = zipfile.ZipFile(io.BytesIO(package.bytes())).namelist()
    assert "customXml/item1.xml" in names and "customXml/itemProps1.xml" in names
    assert core.Package(package.bytes()).read_part("/customXml/item1.xml") == b"\x00not xml<"


def test_argument_errors():
    package = core.Package(build())
    with pytest.raises(TypeError, match="data"):
        package.set_custom_xml("k", "text")
    with pytest.raises(ValueError):
        package.set_custom_xml("k\ud800", b"")
    with pytest.raises(ValueError):
        package.set_custom_xml("k", b"", "\udfff")
    assert package.bytes() == build()


def test_broken_properties_part_refuses_before_writing():
    parts = {
        "/customXml/item1.xml": ("application/xml", b"<a/>"),
        "/customXml/itemProps1.xml": (PROPS_CT, b"<not-closed>"),
    }
    rels = {
        "/word/document.xml": [("r9", ITEM_TYPE, "../customXml/item1.xml")],
        "/customXml/item1.xml": [("r1", PROPS_TYPE, "itemProps1.xml")],
    }
    data = build(parts=parts, rels=rels)
    package = core.Package(data)
    with pytest.raises(ValueError):
        package.set_custom_xml("k", b"x")
    assert package.bytes() == data


def test_signed_package_refuses_and_stays():
    data = build(parts={"/_xmlsignatures/sig1.xml": (SIGNATURE_CT, b"<s/>")})
    package = core.Package(data)
    with pytest.raises(ValueError) as raised:
        package.set_custom_xml("k", b"x")
    assert raised.value.args == (
        "Signed packages are read-only; only unchanged pass-through saving is supported",
    )
    assert package.bytes() == data
