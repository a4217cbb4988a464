"""Part edits, content types and relationship editing."""

import pytest

import quorvel._core as core
from helpers import (
    CT_NS,
    IMAGE,
    MAIN_TYPE,
    OFFICE,
    RELS_NS,
    SIGNED_PACKAGE,
    STRICT_OFFICE,
    error,
    rel,
    rels,
)
from zipcraft import Entry, docx

MiB = 1 << 20


PACKAGE_RELS = rels(
    rel("rId1", OFFICE, "word/document.xml"), rel("rId2", IMAGE, "word/media/a.png")
)
DOCUMENT_RELS = rels(
    rel("rId1", IMAGE, "media/a.png"),
    rel("rId2", IMAGE, "media/a.png", "External"),
    rel("rId3", IMAGE, "media/b.png"),
    rel("rId4", IMAGE, "media/a.png"),
)


@pytest.fixture
def package():
    extra = [
        Entry("word/media/a.png", b"A"),
        Entry("word/media/b.png", b"B"),
        Entry("word/_rels/document.xml.rels", DOCUMENT_RELS),
        Entry("word/_rels/a.xml.rels", rels()),  # relationships of a part that does not exist
        Entry("word/styles.xml", b"<w:styles xmlns:w='urn:w'/>"),
    ]
    return core.Package(docx(extra, rels=PACKAGE_RELS))


def signed_package():
    return core.Package(
        docx([Entry("_xmlsignatures/sig1.xml", b"<s/>"), Entry("word/a.xml", b"<a/>")])
    )


# ---- content types ----


def test_content_type_lookup(package):
    assert package.content_type("/word/document.xml") == MAIN_TYPE
    assert package.content_type("/WORD/STYLES.XML") == "application/xml"
    assert (
        error(ValueError, package.content_type, "/[Content_Types].xml")
        == "[Content_Types].xml is package metadata, not a typed OPC part"
    )
    assert (
        error(ValueError, package.content_type, "/word/media/a.png")
        == "No content type for OPC part /word/media/a.png"
    )
    assert (
        package.content_type("/_rels/.rels")
        == "application/vnd.openxmlformats-package.relationships+xml"
    )


def test_override_wins_over_default_wherever_it_stands():
    types = (
        f'<Types xmlns="{CT_NS}"><Override PartName="/A.PNG" ContentType="image/x-override"/>'
        f'<Default Extension="PNG" ContentType="image/png"/>'
        f'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        f'<Override PartName="/word/document.xml" ContentType="{MAIN_TYPE}"/></Types>'
    ).encode()
    package = core.Package(docx([Entry("a.png", b"a"), Entry("b.png", b"b")], content_types=types))
    assert package.content_type("/a.png") == "image/x-override"
    assert package.content_type("/b.png") == "image/png"


def test_set_content_type_writes_one_override_at_the_end(package):
    package.set_content_type("/word/media/a.png", "image/png")
    package.set_content_type("/word/media/A.PNG", "image/x-png")
    assert package.content_type("/word/media/a.png") == "image/x-png"
    types = package.read_part("/[Content_Types].xml").decode()
    # One Override, under the stored name, the last one written.
    assert types.count('PartName="/word/media/a.png"') == 1
    assert types.endswith(
        '<Override PartName="/word/media/a.png" ContentType="image/x-png"/></Types>'
    )


@pytest.mark.parametrize(
    "value",
    [
        "image",
        "image/ png",
        "image/png\t",
        "image/\u00a0png",
        "image/\x7fpng",
        "image/\u0085png",
        "",
    ],
)
def test_invalid_content_types(package, value):
    assert (
        error(ValueError, package.set_content_type, "/word/media/a.png", value)
        == "Invalid content type"
    )


def test_main_part_content_type(package):
    package.set_content_type("/word/document.xml", MAIN_TYPE)  # its current type: nothing changes
    assert (
        error(ValueError, package.set_content_type, "/word/document.xml", "application/xml")
        == "The DOCX main part content type cannot be changed"
    )


def test_signature_content_type_refused(package):
    assert (
        error(
            ValueError,
            package.set_content_type,
            "/word/media/a.png",
            "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml",
        )
        == "Creating digital signatures is unsupported"
    )


def test_signed_package_accepts_only_the_current_type():
    package = signed_package()
    package.set_content_type("/word/a.xml", "application/xml")
    assert error(ValueError, package.set_content_type, "/word/a.xml", "text/xml") == SIGNED_PACKAGE


# ---- adding, replacing, removing ----


def test_add_part(package):
    part = package.add_part("/word/New.xml", "application/xml", b"<n/>")
    assert part.uri == "/word/New.xml" and part.read_bytes() == b"<n/>"
    assert package.content_type("/word/new.xml") == "application/xml"
    assert (
        error(ValueError, package.add_part, "/WORD/NEW.XML", "application/xml", b"")
        == "OPC part already exists"
    )
    # No relationship is made.
    assert all(r["target"] != "New.xml" for r in package.relationships("/word/document.xml"))


ADD_ERRORS = [
    (
        "/word/_rels/x.xml.rels",
        "application/xml",
        "Use content-type/relationship operations for OPC metadata",
    ),
    (
        "/[CONTENT_TYPES].XML",
        "application/xml",
        "Unsafe character in OPC part URI: /[CONTENT_TYPES].XML",
    ),
    ("/_xmlsignatures/sig.xml", "application/xml", "Creating digital signatures is unsupported"),
    (
        "/word/sig.xml",
        "application/vnd.openxmlformats-package.digital-signature-origin",
        "Creating digital signatures is unsupported",
    ),
    ("/word/x.xml", "bad type", "Invalid content type"),
    ("/word//x.xml", "application/xml", "Unsafe OPC part URI: /word//x.xml"),
]


@pytest.mark.parametrize("name,type,message", ADD_ERRORS)
def test_add_part_refusals_change_nothing(package, name, type, message):
    before = package.part_names()
    types = package.read_part("/[Content_Types].xml")
    assert error(ValueError, package.add_part, name, type, b"x") == message
    assert package.part_names() == before and package.read_part("/[Content_Types].xml") == types


def test_part_size_limit_is_inclusive(package):
    exact = bytes(256 * MiB)
    package.add_part("/word/big.bin", "application/octet-stream", exact)
    assert (
        error(
            ValueError, package.add_part, "/word/big2.bin", "application/octet-stream", exact + b"x"
        )
        == "Part exceeds the 256 MiB limit"
    )
    assert (
        error(ValueError, package.replace_part, "/word/styles.xml", exact + b"x")
        == "Part exceeds the 256 MiB limit"
    )
    package.replace_part("/word/styles.xml", exact)


def test_remove_and_add_again_keeps_stored_name(package):
    package.remove_part("/word/styles.xml")
    part = package.add_part("/WORD/STYLES.XML", "application/xml", b"<s/>")
    assert part.uri == "/word/styles.xml"
    assert package.resolve_part("/WORD/STYLES.XML") == "/word/styles.xml"


def test_replace_with_equal_bytes_advances_generation_only():
    package = signed_package()
    original = package.bytes()
    part = package.part("/word/a.xml")
    tree = package.xml("/word/a.xml")
    package.replace_part("/word/a.xml", b"<a/>")  # allowed on a signed package
    with pytest.raises(ReferenceError):
        part.read_bytes()
    with pytest.raises(ReferenceError):
        _ = tree.root
    types = package.read_part("/[Content_Types].xml")
    package.replace_part("/[Content_Types].xml", types)
    assert package.bytes() == original
    assert error(ValueError, package.replace_part, "/word/a.xml", b"<b/>") == SIGNED_PACKAGE


def test_replace_drops_or_keeps_edits(package):
    tree = package.xml("/word/styles.xml")
    tree.set_attribute(tree.root, "", "x", "1")
    edited = tree.bytes()
    package.replace_part("/word/styles.xml", edited)  # equal to the edited tree: kept
    assert package.read_part("/word/styles.xml") == edited
    tree = package.xml("/word/styles.xml")
    tree.set_attribute(tree.root, "", "y", "2")
    package.replace_part("/word/styles.xml", b"<other/>")
    assert package.read_part("/word/styles.xml") == b"<other/>"


def test_metadata_cannot_be_replaced_with_other_bytes(package):
    assert (
        error(ValueError, package.replace_part, "/_rels/.rels", b"<x/>")
        == "Use content-type/relationship operations for OPC metadata"
    )


def test_remove_part_cleans_every_reference(package):
    package.remove_part("/word/media/a.png")
    names = package.part_names()
    assert "/word/media/a.png" not in names
    doc_rels = package.relationships("/word/document.xml")
    # Internal links to the part are gone; the external one with the same
    # text stays, and so does the link to another part.
    assert [(r["id"], r["target_mode"]) for r in doc_rels] == [
        ("rId2", "External"),
        ("rId3", "Internal"),
    ]
    assert [r["id"] for r in package.relationships("/")] == ["rId1"]
    reopened = core.Package(package.bytes())
    assert "/word/media/a.png" not in reopened.part_names()


def test_remove_part_removes_its_relationship_part_and_overrides():
    types = (
        f'<Types xmlns="{CT_NS}">'
        f'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        f'<Default Extension="xml" ContentType="application/xml"/>'
        f'<Override PartName="/word/document.xml" ContentType="{MAIN_TYPE}"/>'
        f'<Override PartName="/word/a.xml" ContentType="text/a"/>'
        f'<Override PartName="/WORD/_RELS/A.XML.RELS" ContentType="text/r"/></Types>'
    ).encode()
    doc_rels = rels(rel("rId1", "t:x", "a.xml"))
    package = core.Package(
        docx(
            [
                Entry("word/a.xml", b"<a/>"),
                Entry("word/_rels/a.xml.rels", rels()),
                Entry("word/_rels/document.xml.rels", doc_rels),
            ],
            content_types=types,
        )
    )
    package.remove_part("/word/a.xml")
    assert "/word/_rels/a.xml.rels" not in package.part_names()
    written = package.read_part("/[Content_Types].xml").decode()
    assert "/word/a.xml" not in written and "A.XML.RELS" not in written and "Default" in written
    # A relationship part that lost its last relationship stays, empty.
    assert package.relationships("/word/document.xml") == []
    assert "/word/_rels/document.xml.rels" in package.part_names()


def test_remove_part_refusals(package):
    assert (
        error(ValueError, package.remove_part, "/word/document.xml")
        == "The DOCX main part cannot be removed"
    )
    package.remove_part("/word/styles.xml")
    assert (
        error(KeyError, package.remove_part, "/word/styles.xml")
        == "No such OPC part: /word/styles.xml"
    )
    assert (
        error(ValueError, package.remove_part, "/_rels/.rels")
        == "Use content-type/relationship operations for OPC metadata"
    )


# ---- relationships ----


def test_relationships_as_dicts(package):
    listed = package.relationships("/")
    assert listed == [
        {"id": "rId1", "type": OFFICE, "target": "word/document.xml", "target_mode": "Internal"},
        {"id": "rId2", "type": IMAGE, "target": "word/media/a.png", "target_mode": "Internal"},
    ]
    assert package.relationships("/word/media/a.png") == []
    assert (
        error(KeyError, package.relationships, "/word/missing.xml")
        == "No such OPC part: /word/missing.xml"
    )


def test_relationship_part_and_id(package):
    assert package.relationship_part("/word/document.xml", "rId1") == "/word/media/a.png"
    assert package.relationship_part("/word/document.xml", "rId2") is None
    assert (
        error(KeyError, package.relationship_part, "/word/document.xml", "RID1")
        == "No such relationship in this scope"
    )
    # The first matching internal relationship in record order.
    assert package.relationship_id("/word/document.xml", "/WORD/MEDIA/A.PNG") == "rId1"
    assert (
        error(KeyError, package.relationship_id, "/", "/word/styles.xml")
        == "No relationship to that part in this scope"
    )
    package.remove_relationship("/word/document.xml", "rId1")
    assert package.relationship_id("/word/document.xml", "/word/media/a.png") == "rId4"


def test_relationship_part_of_removed_target_is_missing():
    package = core.Package(docx([Entry("word/a.xml", b"<a/>")]))
    package.add_relationship("/word/document.xml", "t:x", "a.xml", relationship_id="link")
    package.add_relationship("/", "t:y", "word/a.xml")
    package.remove_relationship("/", package.relationship_id("/", "/word/a.xml"))
    assert package.relationship_part("/word/document.xml", "link") == "/word/a.xml"


def test_add_relationship_generates_the_smallest_free_id():
    doc_rels = rels(
        rel("rId1", "t:x", "a.xml"), rel("rId3", "t:x", "a.xml"), rel("RID2", "t:x", "a.xml")
    )
    package = core.Package(
        docx([Entry("word/a.xml", b"<a/>"), Entry("word/_rels/document.xml.rels", doc_rels)])
    )
    assert package.add_relationship("/word/document.xml", "t:x", "a.xml") == "rId2"
    assert package.add_relationship("/word/document.xml", "t:x", "a.xml") == "rId4"
    written = package.read_part("/word/_rels/document.xml.rels").decode()
    assert written.endswith(
        '<Relationship Id="rId4" Type="t:x" Target="a.xml" TargetMode="Internal"/></Relationships>'
    )


def test_generated_id_among_many_relationships():
    # Thousands of generated ids in use, with one gap: the search for a free
    # id finds the gap, then the first id past the end.
    count = 4000
    records = [rel(f"rId{n}", "t:x", "a.xml") for n in range(1, count + 1) if n != 1234]
    doc_rels = rels(*records)
    package = core.Package(
        docx([Entry("word/a.xml", b"<a/>"), Entry("word/_rels/document.xml.rels", doc_rels)])
    )
    assert package.add_relationship("/word/document.xml", "t:x", "a.xml") == "rId1234"
    assert package.add_relationship("/word/document.xml", "t:x", "a.xml") == f"rId{count + 1}"
    assert (
        error(
            ValueError,
            package.add_relationship,
            "/word/document.xml",
            "t:x",
            "a.xml",
            "Internal",
            "rId7",
        )
        == "Relationship Id already exists in this scope"
    )


def test_first_relationship_creates_the_relationship_part():
    package = core.Package(docx([Entry("word/a.xml", b"<a/>")]))
    assert package.add_relationship("/word/a.xml", "t:x", "../word/document.xml") == "rId1"
    assert (
        package.content_type("/word/_rels/a.xml.rels")
        == "application/vnd.openxmlformats-package.relationships+xml"
    )
    assert (
        package.read_part("/word/_rels/a.xml.rels")
        == (
            f'<Relationships xmlns="{RELS_NS}"><Relationship Id="rId1" Type="t:x" Target="../word/document.xml" '
            f'TargetMode="Internal"/></Relationships>'
        ).encode()
    )
    types = package.read_part("/[Content_Types].xml")
    package.add_relationship("/word/a.xml", "t:y", "https://example.com/x", "External")
    assert package.read_part("/[Content_Types].xml") == types


def test_external_targets_are_taken_as_written(package):
    rid = package.add_relationship(
        "/word/document.xml", "t:link", "../../not-a-part?q#f", "External"
    )
    assert package.relationship_part("/word/document.xml", rid) is None


ADD_RELATIONSHIP_ERRORS = [
    (
        ("/", "t:x", "word/styles.xml", "internal"),
        ValueError,
        "TargetMode must be Internal or External",
    ),
    (("/", "no-colon", "word/styles.xml"), ValueError, "Invalid relationship type or target"),
    (("/", "t:a b", "word/styles.xml"), ValueError, "Invalid relationship type or target"),
    (("/", "t:x", "a\tb", "External"), ValueError, "Invalid relationship type or target"),
    (("/", "t:x", "a\u00a0b", "External"), ValueError, "Invalid relationship type or target"),
    (("/", "t:x", ""), ValueError, "Invalid relationship type or target"),
    (
        ("/", "t:x/digital-signature/origin", "word/styles.xml"),
        ValueError,
        "Creating digital signatures is unsupported",
    ),
    (
        ("/", OFFICE, "word/styles.xml", "External"),
        ValueError,
        "The DOCX already has its officeDocument relationship",
    ),
    (
        ("/", STRICT_OFFICE, "word/styles.xml"),
        ValueError,
        "The DOCX already has its officeDocument relationship",
    ),
    (("/", "t:x", "word/missing.xml"), KeyError, "No such OPC part: /word/missing.xml"),
    (
        ("/", "t:x", "_rels/.rels"),
        ValueError,
        "Internal relationships cannot target package metadata",
    ),
    (("/", "t:x", "../x.xml"), ValueError, "Relationship target escapes the package root"),
    (
        ("/", "t:x", "word/styles.xml", "Internal", "rId1"),
        ValueError,
        "Relationship Id already exists in this scope",
    ),
    (("/", "t:x", "word/styles.xml", "Internal", "1abc"), ValueError, None),
    (("/", "t:x", "word/styles.xml", "Internal", "a:b"), ValueError, None),
    (("/word/missing.xml", "t:x", "styles.xml"), KeyError, "No such OPC part: /word/missing.xml"),
    (
        ("/_rels/.rels", "t:x", "word/styles.xml"),
        ValueError,
        "Use content-type/relationship operations for OPC metadata",
    ),
    (
        ("/[Content_Types].xml", "t:x", "word/styles.xml"),
        ValueError,
        "Use content-type/relationship operations for OPC metadata",
    ),
]


@pytest.mark.parametrize("args,kind,message", ADD_RELATIONSHIP_ERRORS)
def test_add_relationship_refusals_change_nothing(package, args, kind, message):
    before = package.bytes()
    text = error(kind, package.add_relationship, *args)
    if message is None:
        assert text.startswith("Invalid XML local name")
    else:
        assert text == message
    assert package.bytes() == before


def test_relationship_type_and_target_characters(package):
    # A character above U+FFFF is allowed.
    rid = package.add_relationship("/word/document.xml", "t:x", "media/\U0001f600.png", "External")
    assert package.relationships("/word/document.xml")[-1]["target"] == "media/\U0001f600.png"
    assert rid == "rId5"


def test_office_document_types_are_ordinary_from_parts(package):
    # Only the package's own officeDocument relationship is protected; from a
    # part it is an ordinary relationship, added and removed like any other.
    before = package.relationships("/word/document.xml")
    rid = package.add_relationship("/word/document.xml", OFFICE, "styles.xml")
    added = {"id": rid, "type": OFFICE, "target": "styles.xml", "target_mode": "Internal"}
    assert package.relationships("/word/document.xml") == [*before, added]
    package.remove_relationship("/word/document.xml", rid)
    assert package.relationships("/word/document.xml") == before
    assert package.main_part == "/word/document.xml"


def test_remove_relationship(package):
    assert (
        error(ValueError, package.remove_relationship, "/", "rId1")
        == "The main officeDocument relationship cannot be removed"
    )
    assert (
        error(KeyError, package.remove_relationship, "/", "rId9")
        == "No such relationship in this scope"
    )
    package.remove_relationship("/", "rId2")
    assert [r["id"] for r in package.relationships("/")] == ["rId1"]
    # The target part is untouched.
    assert package.read_part("/word/media/a.png") == b"A"


def test_relationship_edits_on_signed_packages():
    package = signed_package()
    assert (
        error(ValueError, package.add_relationship, "/word/a.xml", "t:x", "../word/document.xml")
        == SIGNED_PACKAGE
    )
    assert error(ValueError, package.remove_relationship, "/", "rId1") == SIGNED_PACKAGE


def test_relationship_edits_keep_part_handles_current(package):
    part = package.part("/word/document.xml")
    package.add_relationship("/word/document.xml", "t:x", "styles.xml")
    assert part.read_bytes() == package.read_part("/word/document.xml")
