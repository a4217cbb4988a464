"""Declared parts (finding, checking and creating the part of a class that
the main part relates to), the relationship walk and the stories of a
package."""

import pytest

import minidocx
from minidocx import CT, REL, STRICT_REL, W
from quorvel import _core

COMMENTS = "WordprocessingCommentsPart"
COMMENTS_CT = CT + "comments+xml"
SETTINGS_CT = CT + "settings+xml"
LIMIT = 8 * 1024 * 1024


def label(xml, node):
    """w:local for an element of the transitional main namespace, s:local for
    the Strict one."""
    uri, local = xml.qname(node)
    return {W: "w:", "http://purl.oclc.org/ooxml/wordprocessingml/main": "s:"}[uri] + local


def parts_and_types(package):
    return package.part_names(), package.read_part("/[Content_Types].xml")


# ---------------------------------------------------------------- declared parts


def test_create_comments_part_on_new_package():
    package = _core.Package.new()
    assert _core.declared_part(package, COMMENTS) is None
    part = _core.declared_part(package, COMMENTS, create=True)
    assert part.uri == "/word/comments.xml"
    assert part.content_type == COMMENTS_CT
    assert part.xml.bytes() == f'<w:comments xmlns:w="{W}"/>'.encode()
    [relationship] = package.relationships("/word/document.xml")
    assert relationship["type"] == REL + "comments"
    assert relationship["target_mode"] == "Internal"
    assert (
        package.relationship_target("/word/document.xml", relationship["target"])
        == "/word/comments.xml"
    )
    assert _core.declared_part(package, COMMENTS).uri == "/word/comments.xml"

    reopened = _core.Package(package.bytes())
    assert reopened.content_type("/word/comments.xml") == COMMENTS_CT
    found = _core.declared_part(reopened, COMMENTS)
    assert found.uri == "/word/comments.xml"
    xml = reopened.xml("/word/comments.xml")
    assert label(xml, xml.root) == "w:comments"


@pytest.mark.parametrize(
    "taken", ["/word/comments.xml", "/word/Comments.xml", "/WORD/COMMENTS.XML"]
)
def test_name_taken_in_any_letter_case(taken):
    data = minidocx.build(parts={taken: ("application/xml", b"<other/>")})
    package = _core.Package(data)
    part = _core.declared_part(package, COMMENTS, create=True)
    assert part.uri == "/word/comments1.xml"


def test_add_declared_part_counts_up_and_makes_lookup_ambiguous():
    package = _core.Package.new()
    assert [_core.add_declared_part(package, "HeaderPart").uri for _ in range(3)] == [
        "/word/header.xml",
        "/word/header1.xml",
        "/word/header2.xml",
    ]
    _core.add_declared_part(package, COMMENTS)
    assert _core.declared_part(package, COMMENTS).uri == "/word/comments.xml"
    _core.add_declared_part(package, COMMENTS)
    with pytest.raises(ValueError, match=f"^Ambiguous {COMMENTS} relationship$"):
        _core.declared_part(package, COMMENTS)


@pytest.mark.parametrize(
    "part_class, uri, root",
    [
        # Root given by its type's prefix and the element's local name.
        ("WordprocessingCommentsPart", "/word/comments.xml", (W, "comments")),
        ("HeaderPart", "/word/header.xml", (W, "hdr")),
        # Root given by the local name alone, found unambiguously by type.
        ("StyleDefinitionsPart", "/word/styles.xml", (W, "styles")),
        ("NumberingDefinitionsPart", "/word/numbering.xml", (W, "numbering")),
        ("DocumentSettingsPart", "/word/settings.xml", (W, "settings")),
        ("FootnotesPart", "/word/footnotes.xml", (W, "footnotes")),
    ],
)
def test_created_parts_have_their_class_root(part_class, uri, root):
    package = _core.Package.new()
    part = _core.add_declared_part(package, part_class)
    assert part.uri == uri
    assert part.xml.qname(part.xml.root) == root
    assert _core.declared_part(package, part_class).uri == uri


def test_main_part_at_package_root():
    package = _core.Package(minidocx.build(main="/document.xml"))
    assert _core.declared_part(package, COMMENTS, create=True).uri == "/comments.xml"


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (
            lambda p: _core.declared_part(p, "NoSuchPart"),
            ValueError,
            "Unknown declared part NoSuchPart",
        ),
        (
            lambda p: _core.declared_part(p, "NoSuchPart", create=True),
            ValueError,
            "Unknown declared part NoSuchPart",
        ),
        (
            lambda p: _core.add_declared_part(p, "NoSuchPart"),
            ValueError,
            "Unknown declared part NoSuchPart",
        ),
        (
            lambda p: _core.declared_part(p, "CustomXmlPart", create=True),
            NotImplementedError,
            "No unambiguous XML root descriptor for CustomXmlPart",
        ),
        (
            lambda p: _core.add_declared_part(p, "ImagePart"),
            NotImplementedError,
            "No unambiguous XML root descriptor for ImagePart",
        ),
        (
            lambda p: _core.add_declared_part(p, "CoreFilePropertiesPart"),
            NotImplementedError,
            "No unambiguous XML root descriptor for CoreFilePropertiesPart",
        ),
        (
            lambda p: _core.add_declared_part(p, "RibbonExtensibilityPart"),
            NotImplementedError,
            "No unambiguous XML root descriptor for RibbonExtensibilityPart",
        ),
        (
            lambda p: _core.add_declared_part(p, "WordprocessingDocument"),
            NotImplementedError,
            "No unambiguous XML root descriptor for WordprocessingDocument",
        ),
        # The main class has no content type of its own: the part store refuses
        # it before anything is related.
        (
            lambda p: _core.add_declared_part(p, "MainDocumentPart"),
            ValueError,
            "Invalid content type",
        ),
    ],
)
def test_refusals_change_nothing(call, exception, message):
    package = _core.Package.new()
    before = parts_and_types(package)
    with pytest.raises(exception) as raised:
        call(package)
    assert raised.value.args == (message,)
    assert parts_and_types(package) == before
    assert package.relationships("/word/document.xml") == []


def test_create_must_be_a_bool():
    with pytest.raises(TypeError, match="create"):
        _core.declared_part(_core.Package.new(), COMMENTS, 1)


@pytest.mark.parametrize(
    "parts, relationship, message",
    [
        (
            {},
            ("rId5", REL + "settings", "http://example.com/settings.xml", "External"),
            "DocumentSettingsPart must be an internal part",
        ),
        (
            {"/word/settings.xml": (SETTINGS_CT, f'<w:document xmlns:w="{W}"/>'.encode())},
            ("rId5", REL + "settings", "settings.xml"),
            "Unexpected DocumentSettingsPart part structure",
        ),
        (
            {"/word/settings.xml": (COMMENTS_CT, f'<w:settings xmlns:w="{W}"/>'.encode())},
            ("rId5", REL + "settings", "settings.xml"),
            "Unexpected DocumentSettingsPart part structure",
        ),
        (
            {
                "/word/settings.xml": (
                    SETTINGS_CT,
                    b'<w:settings xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main"/>',
                )
            },
            ("rId5", REL + "settings", "settings.xml"),
            "Unexpected DocumentSettingsPart part structure",
        ),
    ],
)
def test_found_part_is_checked(parts, relationship, message):
    package = _core.Package(
        minidocx.build(parts=parts, rels={"/word/document.xml": [relationship]})
    )
    for create in (False, True):
        with pytest.raises(ValueError) as raised:
            _core.declared_part(package, "DocumentSettingsPart", create=create)
        assert raised.value.args == (message,)


def test_well_formed_settings_part_is_found():
    parts = {"/word/settings.xml": (SETTINGS_CT, f'<w:settings xmlns:w="{W}"/>'.encode())}
    package = _core.Package(
        minidocx.build(
            parts=parts, rels={"/word/document.xml": [("rId5", REL + "settings", "settings.xml")]}
        )
    )
    assert _core.declared_part(package, "DocumentSettingsPart").uri == "/word/settings.xml"


def test_strict_relationship_is_not_a_declared_part():
    parts = {"/word/comments.xml": (COMMENTS_CT, f'<w:comments xmlns:w="{W}"/>'.encode())}
    rels = {"/word/document.xml": [("rId3", STRICT_REL + "comments", "comments.xml")]}
    package = _core.Package(minidocx.build(parts=parts, rels=rels))
    assert _core.declared_part(package, COMMENTS) is None
    created = _core.declared_part(package, COMMENTS, create=True)
    assert created.uri == "/word/comments1.xml"
    types = [r["type"] for r in package.relationships("/word/document.xml")]
    assert types == [STRICT_REL + "comments", REL + "comments"]


def growth(make, operation, name):
    package = _core.Package(make(0))
    before = len(package.read_part(name))
    operation(package)
    return len(package.read_part(name)) - before


def test_refused_relationship_leaves_no_part_behind():
    # The main part's relationship part is so close to its size limit that
    # the new relationship cannot be written; the part must not be added.
    existing = [("rId1", REL + "styles", "http://example.com/styles.xml", "External")]

    def make(pad):
        return minidocx.build(
            rels={"/word/document.xml": existing}, rels_padding={"/word/document.xml": pad}
        )

    rels_name = "/word/_rels/document.xml.rels"
    small = _core.Package(make(0)).read_part(rels_name)
    added = growth(
        make,
        lambda p: p.add_relationship(
            "/word/document.xml", REL + "comments", "/word/comments.xml", "External"
        ),
        rels_name,
    )
    package = _core.Package(make(LIMIT - len(small) - added - len("<!---->") + 1))
    assert len(package.read_part(rels_name)) + added == LIMIT + 1
    before = parts_and_types(package)
    for call in (
        lambda: _core.add_declared_part(package, COMMENTS),
        lambda: _core.declared_part(package, COMMENTS, create=True),
    ):
        with pytest.raises(ValueError, match="8 MiB"):
            call()
        assert parts_and_types(package) == before
        assert [r["id"] for r in package.relationships("/word/document.xml")] == ["rId1"]


def test_content_types_limit_after_the_part_leaves_no_part_behind():
    # Room for the new part's content type but not for that of the main
    # part's new relationship part.

    def make(pad):
        return minidocx.build(types_padding=pad)

    types_name = "/[Content_Types].xml"
    small = len(_core.Package(make(0)).read_part(types_name))

    def both(package):
        package.add_part("/word/comments.xml", COMMENTS_CT, b"<x/>")
        package.add_relationship("/word/document.xml", REL + "comments", "/word/comments.xml")

    total = growth(make, both, types_name)
    package = _core.Package(make(LIMIT - small - total - len("<!---->") + 1))
    before = parts_and_types(package)
    with pytest.raises(ValueError, match="8 MiB"):
        _core.add_declared_part(package, COMMENTS)
    assert package.part_names() == before[0]
    with pytest.raises(KeyError):
        package.resolve_part("/word/comments.xml")
    assert package.relationships("/word/document.xml") == []
    # Still usable: with room made, the same call succeeds under the same name.
    assert (
        _core.declared_part(_core.Package(make(0)), COMMENTS, create=True).uri
        == "/word/comments.xml"
    )


# ---------------------------------------------------------------- stories

HEADER = f'<w:hdr xmlns:w="{W}"><w:p/></w:hdr>'.encode()
FOOTER = f'<w:ftr xmlns:w="{W}"><w:p/></w:ftr>'.encode()
FOOTNOTES = (
    f'<w:footnotes xmlns:w="{W}">'
    '<w:footnote w:type="separator" w:id="-1"><w:p/></w:footnote>'
    '<w:footnote w:type="continuationSeparator" w:id="0"><w:p/></w:footnote>'
    "<!-- a note follows -->"
    '<w:footnote w:id="1"><w:p><w:r><w:t>Note</w:t></w:r></w:p></w:footnote>'
    "</w:footnotes>"
).encode()
COMMENTS_XML = (
    f'<w:comments xmlns:w="{W}">'
    '<w:comment w:id="0" w:author="A"><w:p/></w:comment>'
    "<w:other/>"
    '<w:comment w:id="1" w:author="B"><w:p/></w:comment>'
    "</w:comments>"
).encode()

STORY_PARTS = {
    "/word/header1.xml": (CT + "header+xml", HEADER),
    "/word/footer1.xml": (CT + "footer+xml", FOOTER),
    "/word/footnotes.xml": (CT + "footnotes+xml", FOOTNOTES),
    "/word/comments.xml": (COMMENTS_CT, COMMENTS_XML),
}
STORY_RELS = [
    ("rId1", REL + "header", "header1.xml"),
    ("rId2", REL + "footer", "footer1.xml"),
    ("rId3", REL + "footnotes", "footnotes.xml"),
    ("rId4", REL + "comments", "comments.xml"),
]


def story_summary(package):
    out = []
    for part, node in _core.package_stories(package):
        xml = part.xml
        out.append((part.uri, label(xml, node), xml.attribute(node, W, "id")))
    return out


def test_stories_in_walk_order():
    package = _core.Package(
        minidocx.build(parts=STORY_PARTS, rels={"/word/document.xml": STORY_RELS})
    )
    assert story_summary(package) == [
        ("/word/document.xml", "w:document", None),
        ("/word/header1.xml", "w:hdr", None),
        ("/word/footer1.xml", "w:ftr", None),
        ("/word/footnotes.xml", "w:footnote", "-1"),
        ("/word/footnotes.xml", "w:footnote", "0"),
        ("/word/footnotes.xml", "w:footnote", "1"),
        ("/word/comments.xml", "w:comment", "0"),
        ("/word/comments.xml", "w:comment", "1"),
    ]
    # The node ids are those of the part's own tree.
    part, node = _core.package_stories(package)[0]
    assert node == part.xml.root


def test_story_order_follows_relationship_order_and_nesting():
    # The comments come first; the footer is reached only through the
    # header, one level further down, so it comes last.
    rels = {
        "/word/document.xml": [STORY_RELS[3], STORY_RELS[0], STORY_RELS[2]],
        "/word/header1.xml": [("rId1", REL + "footer", "footer1.xml")],
    }
    package = _core.Package(minidocx.build(parts=STORY_PARTS, rels=rels))
    assert [(uri, qname) for uri, qname, _ in story_summary(package)] == [
        ("/word/document.xml", "w:document"),
        ("/word/comments.xml", "w:comment"),
        ("/word/comments.xml", "w:comment"),
        ("/word/header1.xml", "w:hdr"),
        ("/word/footnotes.xml", "w:footnote"),
        ("/word/footnotes.xml", "w:footnote"),
        ("/word/footnotes.xml", "w:footnote"),
        ("/word/footer1.xml", "w:ftr"),
    ]


def test_plain_document_has_one_story():
    package = _core.Package.new()
    [(part, node)] = _core.package_stories(package)
    assert part.uri == "/word/document.xml" and node == part.xml.root


def test_part_related_twice_is_one_story():
    rels = {"/word/document.xml": [STORY_RELS[0], ("rId9", REL + "header", "header1.xml")]}
    package = _core.Package(minidocx.build(parts=STORY_PARTS, rels=rels))
    assert [uri for uri, _, _ in story_summary(package)] == [
        "/word/document.xml",
        "/word/header1.xml",
    ]


def test_missing_header_part_fails():
    rels = {"/word/document.xml": [("rId7", REL + "header", "header9.xml")]}
    package = _core.Package(minidocx.build(rels=rels))
    with pytest.raises(ValueError) as raised:
        _core.package_stories(package)
    assert raised.value.args == ("Cannot read story target header9.xml from /word/document.xml",)


def test_external_story_relationship_fails():
    rels = {
        "/word/document.xml": [("rId7", REL + "footer", "http://example.com/f.xml", "External")]
    }
    package = _core.Package(minidocx.build(rels=rels))
    with pytest.raises(
        ValueError,
        match="^Cannot read story target http://example.com/f.xml from /word/document.xml$",
    ):
        _core.package_stories(package)


def test_missing_part_of_other_class_is_not_a_story_failure():
    rels = {
        "/word/document.xml": [
            ("rId7", REL + "image", "media/none.png"),
            ("rId8", REL + "hyperlink", "http://example.com", "External"),
        ]
    }
    package = _core.Package(minidocx.build(rels=rels))
    assert [uri for uri, _, _ in story_summary(package)] == ["/word/document.xml"]


def test_strict_relationship_types_are_mapped_but_strict_notes_are_no_stories():
    strict_w = "http://purl.oclc.org/ooxml/wordprocessingml/main"
    parts = {
        "/word/footnotes.xml": (
            CT + "footnotes+xml",
            f'<w:footnotes xmlns:w="{strict_w}"><w:footnote w:id="1"/></w:footnotes>'.encode(),
        ),
        "/word/header1.xml": (CT + "header+xml", f'<w:hdr xmlns:w="{strict_w}"/>'.encode()),
    }
    rels = {
        "/word/document.xml": [
            ("rId1", STRICT_REL + "footnotes", "footnotes.xml"),
            ("rId2", STRICT_REL + "header", "header1.xml"),
        ]
    }
    package = _core.Package(
        minidocx.build(parts=parts, rels=rels, office_type=STRICT_REL + "officeDocument")
    )
    # The header is a root story whatever its namespace; the Strict footnotes
    # give none, since notes are matched in the transitional namespace.
    assert [(uri, qname) for uri, qname, _ in story_summary(package)] == [
        ("/word/document.xml", "w:document"),
        ("/word/header1.xml", "s:hdr"),
    ]


def test_unpermitted_relationships_are_classified_by_content_type():
    # The footnotes part may not relate headers, so each header's class comes
    # from its content type: a Default for the extension (any letter case)
    # unless an Override for the part says otherwise.
    import io
    import zipfile

    headers = [f"word/Head{n}.HDR" for n in range(30)]
    types = (
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        f'<Default Extension="rels" ContentType="{minidocx.RELS_CT}"/>'
        f'<Default Extension="hdr" ContentType="{CT}header+xml"/>'
        f'<Override PartName="/WORD/HEAD7.HDR" ContentType="application/xml"/>'
        f'<Override PartName="/word/document.xml" ContentType="{minidocx.MAIN_CT}"/>'
        f'<Override PartName="/word/footnotes.xml" ContentType="{CT}footnotes+xml"/>'
        "</Types>"
    )
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        minidocx.add_entry(archive, "[Content_Types].xml", types)
        minidocx.add_entry(
            archive,
            "_rels/.rels",
            minidocx.rels_xml([("rId1", REL + "officeDocument", "word/document.xml")]),
        )
        minidocx.add_entry(archive, "word/document.xml", minidocx.DOCUMENT)
        minidocx.add_entry(
            archive,
            "word/_rels/document.xml.rels",
            minidocx.rels_xml([("rId1", REL + "footnotes", "footnotes.xml")]),
        )
        minidocx.add_entry(archive, "word/footnotes.xml", FOOTNOTES)
        minidocx.add_entry(
            archive,
            "word/_rels/footnotes.xml.rels",
            minidocx.rels_xml(
                [(f"rId{n}", REL + "header", name.split("/")[1]) for n, name in enumerate(headers)]
            ),
        )
        for name in headers:
            minidocx.add_entry(archive, name, HEADER)
    package = _core.Package(buffer.getvalue())
    roots = [part.uri for part, node in _core.package_stories(package) if node == part.xml.root]
    assert roots == ["/word/document.xml"] + [
        "/" + name for name in headers if name != "word/Head7.HDR"
    ]


def test_reachable_part_without_content_type_fails_the_walk():
    # A part reached by a relationship that no rule classifies needs its
    # content type, and this one has none.
    import io
    import zipfile

    data = minidocx.build(
        rels={"/word/document.xml": [("rId1", "http://example.com/rel/custom", "blob.bin")]}
    )
    buffer = io.BytesIO(data)
    with zipfile.ZipFile(buffer, "a") as archive:
        minidocx.add_entry(archive, "word/blob.bin", b"\x00\x01")
    package = _core.Package(buffer.getvalue())
    with pytest.raises(ValueError, match="^No content type for OPC part /word/blob.bin$"):
        _core.package_stories(package)


def test_stories_after_creating_parts():
    package = _core.Package.new()
    comments = _core.declared_part(package, COMMENTS, create=True)
    xml = comments.xml
    xml.insert_xml(xml.root, 0, f'<w:comment xmlns:w="{W}" w:id="0"/>'.encode())
    stories = _core.package_stories(package)
    assert [(part.uri, label(part.xml, node)) for part, node in stories] == [
        ("/word/document.xml", "w:document"),
        ("/word/comments.xml", "w:comment"),
    ]


def test_arguments_are_checked():
    with pytest.raises(TypeError, match="package"):
        _core.package_stories(b"not a package")
    with pytest.raises(TypeError, match="name"):
        _core.declared_part(_core.Package.new(), 5)
