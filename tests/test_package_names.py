"""Part names: the grammar every part name passes, resolution of
relationship targets, and relationship part names."""

import pytest

import quorvel._core as core
from zipcraft import Entry, docx


@pytest.fixture(scope="module")
def package():
    extra = [
        Entry("word/media/image%201.png", b"png"),
        Entry("word/styles.xml", b"<s/>"),
        Entry("word/b.xml", b"<b/>"),
        Entry("x.xml", b"<x/>"),
        Entry("customXml/item1.xml", b"<i/>"),
        Entry("word/%c3.bin", b"c3"),
        Entry("a/.rels2", b"r"),
    ]
    return core.Package(docx(extra))


GRAMMAR = [
    ("/word/document.xml", None),
    ("/word/media/image%201.png", None),
    ("/[Content_Types].xml", None),
    ("/a/.rels2", None),  # a segment may begin with a dot
    ("", "Invalid OPC part URI: "),
    ("/", "Invalid OPC part URI: /"),
    ("word/document.xml", "Invalid OPC part URI: word/document.xml"),
    ("/word/", "Invalid OPC part URI: /word/"),
    ("/word//document.xml", "Unsafe OPC part URI: /word//document.xml"),
    ("/word/a.", "Unsafe OPC part URI: /word/a."),
    ("/word/../x.xml", "Unsafe OPC part URI: /word/../x.xml"),
    ("/./x.xml", "Unsafe OPC part URI: /./x.xml"),
    ("/word/%41.xml", "Unsafe/equivalent percent escape in OPC part URI: /word/%41.xml"),
    ("/word/%2e.xml", "Unsafe/equivalent percent escape in OPC part URI: /word/%2e.xml"),
    ("/word/a%2Fb", "Unsafe/equivalent percent escape in OPC part URI: /word/a%2Fb"),
    ("/word/a%5Cb", "Unsafe/equivalent percent escape in OPC part URI: /word/a%5Cb"),
    ("/word/a%1F", "Unsafe/equivalent percent escape in OPC part URI: /word/a%1F"),
    ("/word/a%7f", "Unsafe/equivalent percent escape in OPC part URI: /word/a%7f"),
    ("/word/a%5F", "Unsafe/equivalent percent escape in OPC part URI: /word/a%5F"),
    ("/word/a%4.xml", "Invalid percent escape in OPC part URI: /word/a%4.xml"),
    ("/word/a%zz.xml", "Invalid percent escape in OPC part URI: /word/a%zz.xml"),
    (
        "/word/a%4/b",
        "Invalid percent escape in OPC part URI: /word/a%4/b",
    ),  # escape must stay in its segment
    ("/word/a%", "Invalid percent escape in OPC part URI: /word/a%"),
    ("/word/a:b.xml", "Unsafe character in OPC part URI: /word/a:b.xml"),
    ("/word/[x].xml", "Unsafe character in OPC part URI: /word/[x].xml"),
    ("/word/a b", "Unsafe character in OPC part URI: /word/a b"),
    ("/word/a?b", "Unsafe character in OPC part URI: /word/a?b"),
    ("/word/a#b", "Unsafe character in OPC part URI: /word/a#b"),
    ('/word/a"b', 'Unsafe character in OPC part URI: /word/a"b'),
    ("/word/a\\b", "Unsafe character in OPC part URI: /word/a\\b"),
    ("/word/\u00e9", "Unsafe character in OPC part URI: /word/\u00e9"),
    ("/[content_types].xml", "Unsafe character in OPC part URI: /[content_types].xml"),
    # The first failure wins: the empty segment comes before the bad byte.
    ("/a b//c", "Unsafe character in OPC part URI: /a b//c"),
    ("/x//a b", "Unsafe OPC part URI: /x//a b"),
]


@pytest.mark.parametrize("name,message", GRAMMAR, ids=[g[0] or "empty" for g in GRAMMAR])
def test_part_name_grammar(package, name, message):
    if message is None:
        assert package.resolve_part(name) == name
        return
    with pytest.raises(ValueError) as caught:
        package.resolve_part(name)
    assert caught.value.args[0] == message


@pytest.mark.parametrize(
    "name", ["/word/a%20b", "/word/a%3A", "/word/a%25", "/word/a%C3", "/word/a!$&'()*+,;=@-_~"]
)
def test_allowed_names_are_only_missing(package, name):
    with pytest.raises(KeyError) as caught:
        package.resolve_part(name)
    assert caught.value.args[0] == f"No such OPC part: {name}"


def test_escape_case_is_equivalent(package):
    assert package.resolve_part("/word/%C3.BIN") == "/word/%c3.bin"


RESOLVE = [
    ("/word/document.xml", "media/image%201.png", "/word/media/image%201.png"),
    ("/word/document.xml", "../customXml/item1.xml", "/customXml/item1.xml"),
    ("/", "word/document.xml", "/word/document.xml"),
    ("/word/document.xml", "/word/styles.xml#top", "/word/styles.xml"),
    ("/word/document.xml", "./a/../b.xml", "/word/b.xml"),
    ("/word/document.xml", "../x.xml", "/x.xml"),
    ("/word/document.xml", "STYLES.XML", "/word/styles.xml"),
]


@pytest.mark.parametrize("source,target,expected", RESOLVE)
def test_resolve_target(package, source, target, expected):
    assert package.relationship_target(source, target) == expected


RESOLVE_ERRORS = [
    ("../../x.xml", "Relationship target escapes the package root"),
    ("styles.xml?v=1", "Unsafe internal relationship target: styles.xml?v=1"),
    ("a\\b.xml", "Unsafe internal relationship target: a\\b.xml"),
    ("//host/x.xml", "Unsafe internal relationship target: //host/x.xml"),
    ("http://example.com/x", "Unsafe internal relationship target: http://example.com/x"),
    ("c:/x.xml", "Unsafe internal relationship target: c:/x.xml"),
    ("a?b#frag", "Unsafe internal relationship target: a?b#frag"),
    ("", "Invalid OPC part URI: /word/"),
    ("#only-fragment", "Invalid OPC part URI: /word/"),
    ("media//a.png", "Unsafe OPC part URI: /word/media//a.png"),
    ("%2E%2E/x.xml", "Unsafe/equivalent percent escape in OPC part URI: /word/%2E%2E/x.xml"),
    ("_rels/document.xml.rels", "Internal relationships cannot target package metadata"),
    ("../[Content_Types].xml", "Internal relationships cannot target package metadata"),
    ("../_RELS/.RELS", "Internal relationships cannot target package metadata"),
    ("../..", "Relationship target escapes the package root"),
    ("..", "Invalid OPC part URI: /"),
]


@pytest.mark.parametrize("target,message", RESOLVE_ERRORS)
def test_resolve_target_errors(package, target, message):
    with pytest.raises(ValueError) as caught:
        package.relationship_target("/word/document.xml", target)
    assert caught.value.args[0] == message


def test_colon_after_first_slash_is_not_a_scheme(package):
    # Only the text before the first "/" is tested for a scheme; the colon
    # later is then refused by the grammar.
    with pytest.raises(ValueError) as caught:
        package.relationship_target("/word/document.xml", "a/b:c.xml")
    assert caught.value.args[0] == "Unsafe character in OPC part URI: /word/a/b:c.xml"


def test_resolved_part_must_exist(package):
    with pytest.raises(KeyError) as caught:
        package.relationship_target("/word/document.xml", "missing.xml")
    assert caught.value.args[0] == "No such OPC part: /word/missing.xml"


@pytest.mark.parametrize(
    "name",
    [
        "/_rels/.rels",
        "/_RELS/.RELS",
        "/word/_rels/document.xml.rels",
        "/WORD/_RELS/DOC.XML.RELS",
        "/[Content_Types].xml",
        "/word/_rels/.rels",
    ],
)
def test_metadata_names_are_not_ordinary_parts(package, name):
    with pytest.raises(ValueError) as caught:
        package.add_part(name, "application/xml", b"<a/>")
    assert caught.value.args[0] == "Use content-type/relationship operations for OPC metadata"


@pytest.mark.parametrize("name", ["/word/rels/a.rels", "/a.rels", "/word/_rels/a.xml", "/_rels/x"])
def test_names_that_look_like_metadata_are_parts(package, name):
    fresh = core.Package(package.bytes())
    fresh.add_part(name, "application/octet-stream", b"data")
    assert fresh.read_part(name) == b"data"


def test_relationship_part_names():
    # Adding a relationship from a part creates D/_rels/F.rels.
    package = core.Package(docx([Entry("a.xml", b"<a/>"), Entry("word/b.xml", b"<b/>")]))
    package.add_relationship("/a.xml", "t:x", "word/b.xml")
    package.add_relationship("/word/b.xml", "t:x", "../a.xml")
    names = package.part_names()
    assert "/_rels/a.xml.rels" in names and "/word/_rels/b.xml.rels" in names
    assert package.relationships("/a.xml")[0]["target"] == "word/b.xml"
