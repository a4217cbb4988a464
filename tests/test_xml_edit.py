"""Editing through Xml: names, attributes, namespaces, text, comments,
processing instructions, fragments and attachment."""

import json

import pytest

from helpers import STALE_NODE, XML_NS, XMLNS_NS, W
from quorvel._core import Xml

EXISTS = "Namespace binding already exists; use a fresh prefix or explicit declare_namespace"
RESERVED = "Invalid reserved or empty namespace binding"


def namespaces(x, id):
    return [tuple(pair) for pair in json.loads(x.node(id))["namespaces"]]


def attributes(x, id):
    description = json.loads(x.node(id))
    return [
        (prefix, uri, local, value)
        for prefix, (uri, local, value) in zip(
            description["attribute_prefixes"], description["attributes"], strict=True
        )
    ]


# ---------------------------------------------------------------- check_qname


@pytest.mark.parametrize("name", ["w:p", "p", "xmlns:w", "a.b-c", "_x", "é:ü"])
def test_check_qname_accepts(name):
    assert Xml.check_qname(name) is None


@pytest.mark.parametrize(
    "name,part",
    [
        (":p", '""'),
        ("w:", '""'),
        ("a:b:c", '"b:c"'),
        ("1a", '"1a"'),
        ("", '""'),
        ("a b", '"a b"'),
        ("a\tb", '"a\\tb"'),
        ('q"x', '"q\\"x"'),
        ("\u0301a", '"\\u{301}a"'),
    ],
)
def test_check_qname_refuses(name, part):
    with pytest.raises(ValueError) as raised:
        Xml.check_qname(name)
    assert str(raised.value) == f"Invalid XML local name {part}"


# ---------------------------------------------------------------- set_attribute


@pytest.mark.parametrize(
    "uri,local,value,prefix,message",
    [
        ("", "a", "\x01", None, "Illegal XML character"),
        ("", "1a", "v", None, 'Invalid XML local name "1a"'),
        ("", "a", "v", "p", "An unqualified name cannot have a prefix"),
        ("", "xmlns", "v", None, "Use declare_namespace for namespace declarations"),
        (XMLNS_NS, "a", "v", "x", "Use declare_namespace for namespace declarations"),
        ("urn:u", "a", "v", "", "Namespaced attributes require a nonempty prefix"),
        ("urn:new", "a", "v", None, "New namespace requires an explicit prefix"),
        (
            "urn:d",
            "a",
            "v",
            None,
            "New namespace requires an explicit prefix",
        ),  # only the default binds it
        ("urn:other", "a", "v", "w", EXISTS),
        ("urn:u", "a", "v", "xmlns", RESERVED),
        ("urn:u", "a", "v", "1p", 'Invalid XML local name "1p"'),
        (XML_NS, "a", "v", "other", RESERVED),
    ],
)
def test_set_attribute_refusals(uri, local, value, prefix, message):
    x = Xml(f'<r xmlns="urn:d" xmlns:w="{W}"><c/></r>'.encode())
    with pytest.raises(ValueError) as raised:
        x.set_attribute(1, uri, local, value, prefix)
    assert str(raised.value) == message
    assert x.revision == 0


def test_set_attribute_value_limit():
    x = Xml(b"<r/>")
    x.set_attribute(0, "", "a", "x" * (1 << 20))
    with pytest.raises(ValueError, match="^XML attribute exceeds the 1 MiB limit$"):
        x.set_attribute(0, "", "a", "&" * 300_000)  # escaped, 1.5 MB
    with pytest.raises(ValueError, match="^XML attribute exceeds the 1 MiB limit$"):
        x.set_attribute(0, "", "b", "x" * ((1 << 20) + 1))


def test_set_attribute_wrong_kind_and_dead():
    x = Xml(b"<r>t</r>")
    with pytest.raises(ValueError, match="^Expected an XML element$"):
        x.set_attribute(1, "", "a", "v")
    with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
        x.set_attribute(5, "", "a", "v")


def test_unprefixed_attribute_has_no_namespace_under_default():
    x = Xml(b'<r xmlns="urn:d"/>')
    x.set_attribute(0, "", "a", "v")
    assert x.attribute(0, "", "a") == "v"
    assert x.attribute(0, "urn:d", "a") is None


def test_new_prefix_propagates_to_descendants():
    x = Xml(b'<r><a><b xmlns:p="urn:own"/></a><c/></r>')
    x.set_attribute(1, "urn:p", "k", "v", "p")
    assert namespaces(x, 1)[-1] == ("p", "urn:p")
    assert namespaces(x, 2)[-1] == ("p", "urn:own")  # rebinds p itself
    assert ("p", "urn:p") not in namespaces(x, 3)
    x.insert_xml(2, 0, b"<d/>")
    assert x.bytes() == b'<r><a xmlns:p="urn:p" p:k="v"><b xmlns:p="urn:own"><d/></b></a><c/></r>'


def test_set_attribute_keeps_place_and_prefix():
    x = Xml(f'<r xmlns:w="{W}" xmlns:v="{W}" a="1" w:b="2" c="3"/>'.encode())
    x.set_attribute(0, W, "b", "two")
    assert attributes(x, 0) == [("", "", "a", "1"), ("w", W, "b", "two"), ("", "", "c", "3")]
    x.set_attribute(0, W, "b", "again", "v")
    assert attributes(x, 0)[1] == ("v", W, "b", "again")
    x.set_attribute(0, "", "d", "4")
    assert attributes(x, 0)[-1] == ("", "", "d", "4")
    x.set_attribute(0, "", "d", "4")  # the same value still counts
    assert x.revision == 4


def test_set_attribute_explicit_empty_prefix_differs_from_none():
    x = Xml(f'<r xmlns:w="{W}" w:b="2"/>'.encode())
    with pytest.raises(ValueError, match="^Namespaced attributes require a nonempty prefix$"):
        x.set_attribute(0, W, "b", "3", "")
    x.set_attribute(0, W, "b", "3", None)
    assert attributes(x, 0) == [("w", W, "b", "3")]


def test_remove_attribute():
    x = Xml(b'<r a="1" b="2" c="3"/>')
    x.remove_attribute(0, "", "b")
    assert attributes(x, 0) == [("", "", "a", "1"), ("", "", "c", "3")]
    x.remove_attribute(0, "", "missing")
    assert x.revision == 2
    assert x.bytes() == b'<r a="1" c="3"/>'
    with pytest.raises(ValueError, match="^Expected an XML element$"):
        Xml(b"<r>t</r>").remove_attribute(1, "", "a")


# ---------------------------------------------------------------- set_attribute_ns


def test_set_attribute_ns_chooses_and_reuses_prefix():
    x = Xml(b'<r xmlns:ns="urn:a"><c xmlns:ns1="urn:b"/></r>')
    assert x.set_attribute_ns(1, "urn:c", "k", "v", "") == "ns2"
    assert ("ns2", "urn:c") in namespaces(x, 0)  # declared on the document element
    revision = x.revision
    assert x.set_attribute_ns(1, "urn:c", "k2", "v", "") == "ns2"
    assert x.revision == revision + 1
    assert namespaces(x, 0).count(("ns2", "urn:c")) == 1
    assert x.set_attribute_ns(0, "urn:a", "z", "1", "other") == "ns"
    assert (
        x.bytes()
        == b'<r xmlns:ns="urn:a" xmlns:ns2="urn:c" ns:z="1"><c xmlns:ns1="urn:b" ns2:k="v" ns2:k2="v"/></r>'
    )


@pytest.mark.parametrize(
    "uri,local,preferred,message",
    [
        ("", "a", "", RESERVED),
        ("urn:x", "a", "xmlns", RESERVED),
        ("urn:x", "a", "1p", 'Invalid XML local name "1p"'),
        ("urn:x", "1a", "p", 'Invalid XML local name "1a"'),
    ],
)
def test_set_attribute_ns_refusals(uri, local, preferred, message):
    x = Xml(b"<r/>")
    with pytest.raises(ValueError) as raised:
        x.set_attribute_ns(0, uri, local, "v", preferred)
    assert str(raised.value) == message
    assert x.revision == 0


def test_set_attribute_ns_keeps_declaration_when_value_fails():
    x = Xml(b"<r/>")
    with pytest.raises(ValueError, match="^XML attribute exceeds the 1 MiB limit$"):
        x.set_attribute_ns(0, "urn:x", "a", "<" * 300_000, "p")
    assert ("p", "urn:x") in namespaces(x, 0)
    assert x.revision == 1


# ---------------------------------------------------------------- declare_namespace


def test_declare_namespace_conflicts():
    x = Xml(f'<r xmlns:w="{W}"><c w:a="1"/><w:e/></r>'.encode())
    conflict = "Namespace binding conflicts with an existing name"
    for node, prefix, uri in ((0, "", "urn:d"), (1, "w", "urn:x"), (2, "w", "urn:x")):
        with pytest.raises(ValueError, match=f"^{conflict}$"):
            x.declare_namespace(node, prefix, uri)
    for prefix, uri, message in (
        ("xmlns", "urn:x", RESERVED),
        ("p", "", RESERVED),
        ("xml", "urn:x", RESERVED),
        ("p", XML_NS, RESERVED),
        ("1", "urn:x", 'Invalid XML local name "1"'),
    ):
        with pytest.raises(ValueError) as raised:
            x.declare_namespace(0, prefix, uri)
        assert str(raised.value) == message
    with pytest.raises(ValueError, match="^XML namespace attribute exceeds the 1 MiB limit$"):
        x.declare_namespace(0, "big", '"' * 200_000)
    assert x.revision == 0
    x.declare_namespace(0, "", "")  # the default it already has
    assert x.revision == 1


def test_declare_new_prefix_reaches_every_element():
    x = Xml(b'<r><a><b/></a><c xmlns:p="urn:own"/></r>')
    x.declare_namespace(0, "p", "urn:p")
    assert ("p", "urn:p") in namespaces(x, 1)
    assert ("p", "urn:p") in namespaces(x, 2)
    assert ("p", "urn:own") in namespaces(x, 3)


def test_rebinding_changes_only_the_element():
    x = Xml(b'<r xmlns:p="urn:1"><p:c/></r>')
    x.declare_namespace(0, "p", "urn:2")
    assert ("p", "urn:2") in namespaces(x, 0)
    assert x.qname(1) == ("urn:1", "c")
    assert x.bytes() == b'<r xmlns:p="urn:2"><p:c xmlns:p="urn:1"/></r>'


# ---------------------------------------------------------------- rename


@pytest.mark.parametrize(
    "uri,local,prefix,message",
    [
        ("urn:x", "a", "xml", EXISTS),
        (XML_NS, "a", "q", RESERVED),
        ("urn:x", "a", None, "New namespace requires an explicit prefix"),
        ("", "a", "p", "An unqualified name cannot have a prefix"),
        (XMLNS_NS, "a", "p", "Use declare_namespace for namespace declarations"),
        ("urn:x", "9", "p", 'Invalid XML local name "9"'),
        ("urn:other", "a", "w", EXISTS),
    ],
)
def test_rename_refusals(uri, local, prefix, message):
    x = Xml(f'<r xmlns:w="{W}"/>'.encode())
    with pytest.raises(ValueError) as raised:
        x.rename(0, uri, local, prefix)
    assert str(raised.value) == message
    assert x.revision == 0


def test_rename_forms():
    x = Xml(f'<r xmlns:w="{W}"><c/></r>'.encode())
    x.rename(1, XML_NS, "lang", None)
    assert json.loads(x.node(1))["prefix"] == "xml"
    x.rename(1, W, "p")
    assert x.qname(1) == (W, "p")
    x.rename(1, "urn:n", "q", "n")
    assert ("n", "urn:n") in namespaces(x, 1)
    x.rename(0, "", "r")  # its own name still counts
    assert x.revision == 4
    assert x.bytes() == f'<r xmlns:w="{W}"><n:q xmlns:n="urn:n"/></r>'.encode()


def test_rename_out_of_default_namespace():
    x = Xml(b'<r xmlns="urn:d"><a><b/></a></r>')
    x.rename(1, "", "a")
    assert x.qname(1) == ("", "a")
    assert ("", "") in namespaces(x, 1)
    assert x.qname(2) == ("urn:d", "b")
    assert x.bytes() == b'<r xmlns="urn:d"><a xmlns=""><b xmlns="urn:d"/></a></r>'


# ---------------------------------------------------------------- text


def test_set_text_on_elements():
    x = Xml(b"<r><a>x<![CDATA[y]]></a><b/><c><d/></c></r>")
    x.insert_text(1, 1, "z")
    first = x.children(1)[0]
    x.set_text(1, "new")
    assert x.children(1) == [first]
    assert x.text(1) == "new"
    x.set_text(1, "")
    assert x.children(1) == []
    revision = x.revision
    x.set_text(1, "")  # empty on empty still counts
    assert x.revision == revision + 1
    x.set_text(3, "t")
    assert x.text(3) == "t"
    with pytest.raises(
        ValueError, match="^set_text requires text-only content; mixed content is not replaced$"
    ):
        x.set_text(4, "t")
    assert x.children(4) == [5]


def test_set_text_on_other_kinds():
    x = Xml(b" <!--c--><r>t<?p d?></r>")
    x.set_text(3, "a\r\nb")
    assert x.text(3) == "a\r\nb"  # text nodes keep CR
    x.set_text(1, "a\r\nb\rc")
    assert x.text(1) == "a\nb\nc"  # comments normalise
    x.set_text(0, " \t\n")
    with pytest.raises(ValueError, match="^Character data outside the document element$"):
        x.set_text(0, " x")
    with pytest.raises(ValueError, match="^Use replace_node to replace a processing instruction$"):
        x.set_text(4, "d")
    for bad, message in (
        ("a--b", "Invalid XML comment"),
        ("a-", "Invalid XML comment"),
        ("\x00", "Illegal XML character"),
    ):
        with pytest.raises(ValueError, match=f"^{message}$"):
            x.set_text(1, bad)
    with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
        x.set_text(10, "t")


def test_insert_text_next_to_text():
    x = Xml(b"<r>a</r>")
    new = x.insert_text(0, 1, "b")
    assert x.children(0) == [1, new]
    assert x.insert_text(0, 0, "") == new + 1
    assert x.bytes() == b"<r>ab</r>"
    assert len(Xml(x.bytes()).children(0)) == 1
    with pytest.raises(ValueError, match="^Illegal XML character$"):
        x.insert_text(0, 0, "\x0b")


def test_insert_comment_and_pi():
    x = Xml(b"<r/>")
    x.insert_comment(0, 0, "-starts with one hyphen")
    for bad in ("ends-", "two--hyphens"):
        with pytest.raises(ValueError, match="^Invalid XML comment$"):
            x.insert_comment(0, 0, bad)
    pi = x.insert_pi(0, 1, "xml-stylesheet")
    assert json.loads(x.node(pi))["text"] == ""
    x.insert_pi(0, 2, "t", "a\r\nb")
    for target in ("XML", "xml", "1t", ""):
        with pytest.raises(
            ValueError, match="^Invalid or reserved XML processing-instruction target$"
        ):
            x.insert_pi(0, 0, target)
    with pytest.raises(ValueError, match="^Processing instruction contains '\\?>'$"):
        x.insert_pi(0, 0, "t", "a?>b")
    assert x.bytes() == b"<r><!---starts with one hyphen--><?xml-stylesheet?><?t a\nb?></r>"


# ---------------------------------------------------------------- fragments


def test_insert_xml_resolves_prefixes_of_ancestors():
    x = Xml(f'<r xmlns:w="{W}"><w:body/></r>'.encode())
    ids = x.insert_xml(1, 0, b"<w:p/>text<w:p/>")
    assert len(ids) == 3
    assert x.children(1) == ids
    assert x.qname(ids[0]) == (W, "p")
    with pytest.raises(ValueError, match='^Unbound XML prefix "w"$'):
        Xml(b"<r/>").insert_xml(0, 0, b"<w:p/>")


def test_insert_xml_default_namespace_and_top_level():
    x = Xml(b'<r xmlns="urn:d"><c/></r>')
    new = x.insert_xml(0, 0, b"<e/>")[0]
    assert x.qname(new) == ("urn:d", "e")
    y = Xml(b"<r/>")
    ids = y.insert_xml(0, 0, b"<e/>")
    assert y.qname(ids[0]) == ("", "e")


@pytest.mark.parametrize(
    "fragment,message",
    [
        (b"</fragment><x/><fragment>", None),
        (b'<?xml version="1.0"?><a/>', "XML declaration must occur at the start"),
        (b"<a>", "ill-formed document: expected `</a>`, but `</fragment>` was found"),
        (b"<a/>&nope;", "DTD and custom entities are disabled"),
        (b"\x00", "Illegal XML character"),
    ],
)
def test_insert_xml_refusals(fragment, message):
    x = Xml(b"<r/>")
    with pytest.raises(ValueError) as raised:
        x.insert_xml(0, 0, fragment)
    if message:
        assert str(raised.value) == message
    assert x.revision == 0
    assert x.bytes() == b"<r/>"


def test_insert_xml_placement_refusals():
    x = Xml(b"<r>t</r>")
    with pytest.raises(IndexError, match="^XML content index out of range$"):
        x.insert_xml(0, 2, b"<a/>")
    with pytest.raises(ValueError, match="^Only elements have child content$"):
        x.insert_xml(1, 0, b"<a/>")
    with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
        x.insert_xml(4, 0, b"<a/>")
    with pytest.raises(TypeError, match="data"):
        x.insert_xml(0, 0, "<a/>")


def test_insert_xml_utf16_fragment():
    x = Xml(b"<r/>")
    ids = x.insert_xml(0, 0, "\ufeff<a>é</a>".encode("utf-16-le"))
    assert x.text(ids[0]) == "é"


def test_replace_node():
    x = Xml(b"<!--c--><r><a/><b/></r>")
    ids = x.replace_node(2, b"<x/><y/>")
    assert x.children(1) == ids + [3]
    assert x.replace_node(3, b"") == []
    assert x.children(1) == ids
    root = x.replace_node(1, b"<n>t</n>")[0]
    assert x.root == root
    assert x.document_children() == [0, root]
    for data in (b"<!--only a comment-->", b"<a/><b/>"):
        with pytest.raises(ValueError, match="^XML requires exactly one document element$"):
            x.replace_node(root, data)
    with pytest.raises(ValueError, match="^XML requires exactly one document element$"):
        x.replace_node(0, b"<extra/>")
    with pytest.raises(ValueError, match="^Character data outside the document element$"):
        x.replace_node(0, b"text")
    assert x.root == root
    x.replace_node(0, b" <?p?>")
    assert x.bytes() == b" <?p?><n>t</n>"


# ---------------------------------------------------------------- attach


def test_attach_xml_at_index():
    x = Xml(f'<r xmlns:w="{W}"><w:a/><w:b/></r>'.encode())
    new = x.attach_xml(0, f'<w:p xmlns:w="{W}"><w:t/></w:p>'.encode(), 1)
    assert x.children(0)[1] == new
    assert x.bytes() == f'<r xmlns:w="{W}"><w:a/><w:p><w:t/></w:p><w:b/></r>'.encode()


def test_attach_without_index_refuses_without_schema_place():
    # Without an index the schema order places the element; under a parent
    # the schema does not know it is refused before the tree changes.
    x = Xml(b"<r/>")
    with pytest.raises(ValueError, match=r"^r is not in the SDK schema; supply index=$"):
        x.attach_xml(0, b"<a/>")
    with pytest.raises(ValueError, match=r"^r is not in the SDK schema; supply index=$"):
        x.attach_element(0, x, 0)
    assert x.revision == 0
    assert x.bytes() == b"<r/>"


def test_attach_xml_refusals():
    x = Xml(b"<r>t</r>")
    with pytest.raises(ValueError, match="^Unclosed XML element$"):
        x.attach_xml(0, b"<a>", 0)
    with pytest.raises(IndexError, match="^XML content index out of range$"):
        x.attach_xml(0, b"<a/>", 2)
    with pytest.raises(ValueError, match="^Only elements have child content$"):
        x.attach_xml(1, b"<a/>", 0)
    assert x.revision == 0


def test_attach_element_from_own_tree_into_own_subtree():
    x = Xml(b"<r><a><b/></a></r>")
    new = x.attach_element(2, x, 1, 0)
    assert x.parent(new) == 2
    assert x.bytes() == b"<r><a><b><a><b/></a></b></a></r>"
    with pytest.raises(ValueError, match="^Expected an XML element$"):
        x.attach_element(0, Xml(b"<s>t</s>"), 1, 0)
    with pytest.raises(TypeError, match="source"):
        x.attach_element(0, b"<a/>", 0, 0)


def test_attach_element_from_another_tree():
    src = Xml(f'<r xmlns:w="{W}"><w:p/></r>'.encode())
    dst = Xml(b"<d/>")
    new = dst.attach_element(0, src, 1, 0)
    assert dst.qname(new) == (W, "p")
    assert src.revision == 0
    assert dst.bytes() == f'<d><w:p xmlns:w="{W}"/></d>'.encode()


@pytest.mark.parametrize("method", ["set_text", "insert_text", "insert_comment"])
def test_text_over_32_mib(method):
    x = Xml(b"<r>t</r>")
    big = "x" * ((1 << 25) + 1)
    with pytest.raises(ValueError, match="^XML exceeds the 32 MiB limit$"):
        if method == "set_text":
            x.set_text(1, big)
        else:
            getattr(x, method)(0, 0, big)
    assert x.revision == 0
