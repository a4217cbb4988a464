"""Writing a tree back: the untouched input bytes, the serialisation of an
edited tree, escaping, namespace declarations and the output limit."""

import pytest

from quorvel._core import Xml

MIB = 1 << 20


def edited(data):
    """A tree whose cache is gone: one attribute set and removed again."""
    xml = Xml(data)
    xml.set_attribute(xml.root, "", "zz", "1")
    xml.remove_attribute(xml.root, "", "zz")
    return xml


ROUND_TRIPS = [
    b"\xef\xbb\xbf<?xml version='1.0' encoding='utf-8'?>\r\n"
    b"<a b='1'  c=\"x&amp;y\">\r\n<b></b>&#65;<![CDATA[z]]></a>\r\n",
    b"\xff\xfe"
    + "<?xml version='1.0' encoding='UTF-16'?><a b='\u00e9'>\r\n</a>".encode("utf-16-le"),
    b"<!-- lead --><?p data?>\n<a xmlns='u' xmlns:q='v'><q:b q:c='&#x9;'/></a>",
]


@pytest.mark.parametrize("data", ROUND_TRIPS)
def test_untouched_tree_returns_its_input_exactly(data):
    xml = Xml(data)
    assert xml.bytes() == data
    assert xml.bytes() == data


# input -> serialisation once edited (the edit leaves the tree as it was)
SERIALISED = [
    (
        b"\xef\xbb\xbf<?xml version='1.0' encoding='utf-8'?>\r\n"
        b"<a b='1'  c=\"x&amp;y\">\r\n<b></b>&#65;<![CDATA[z]]></a>\r\n",
        b'<?xml version="1.0" encoding="UTF-8"?>\n<a b="1" c="x&amp;y">\n<b/>Az</a>\n',
    ),
    (b"<a>a&lt;b&gt;&amp;c&#13;\"'\t\n</a>", b"<a>a&lt;b&gt;&amp;c&#13;\"'\t\n</a>"),
    (
        b"<a b='&quot;&#9;&#10;&#13;&apos;&lt;&gt;&amp;'/>",
        b'<a b="&quot;&#9;&#10;&#13;\'&lt;&gt;&amp;"/>',
    ),
    (b"<a>]]&gt;</a>", b"<a>]]&gt;</a>"),
    # a child that binds nothing new declares nothing; leaving the default
    # namespace is written as an empty xmlns
    (
        b'<a xmlns="u" xmlns:p="v"><p:b/><c xmlns=""><d/></c></a>',
        b'<a xmlns="u" xmlns:p="v"><p:b/><c xmlns=""><d/></c></a>',
    ),
    # a rebinding is declared where it happens, in list order
    (
        b'<a xmlns:p="v" xmlns:q="w"><b xmlns:q="x" xmlns:r="y"/></a>',
        b'<a xmlns:p="v" xmlns:q="w"><b xmlns:q="x" xmlns:r="y"/></a>',
    ),
    (b'<a xmlns:p="a&amp;&quot;b"/>', b'<a xmlns:p="a&amp;&quot;b"/>'),
    # an element whose only child is an empty text node keeps both tags
    (b"<a><![CDATA[]]></a>", b"<a></a>"),
    (b"<a></a>", b"<a/>"),
    # nothing is written between top-level nodes
    (b"<!--c--><?p?><a/><!--d-->", b"<!--c--><?p?><a/><!--d-->"),
    (b"<a><?p  x ?><!-- y --></a>", b"<a><?p  x ?><!-- y --></a>"),
    (
        b"<?xml version='1.0' standalone='yes'?><a/>",
        b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a/>',
    ),
    (
        b"\xff\xfe" + "<?xml version='1.0' standalone='yes'?><a>\u00e9</a>".encode("utf-16-le"),
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a>\u00e9</a>'.encode(),
    ),
]


@pytest.mark.parametrize("data, expected", SERIALISED)
def test_edited_tree_is_serialised(data, expected):
    xml = edited(data)
    assert xml.bytes() == expected
    assert Xml(data).document_text() == expected.decode()


def test_serialisation_parses_to_the_same_tree():
    data = (
        b"<r xmlns='u' xmlns:p='v'>\r\n <p:a p:x='1&#10;2' y=\"'\">t&lt;<!--c--><?pi d?></p:a>"
        b"<b xmlns='' z='&#9;'><c/>&#13;</b></r>"
    )
    first = Xml(data)
    second = Xml(first.document_text().encode())
    assert [first.node(i) for i in first.element_ids()] == [
        second.node(i) for i in second.element_ids()
    ]
    assert second.document_text() == first.document_text()


def test_edits_are_written():
    xml = Xml(b'<a xmlns:p="u"><b/></a>')
    xml.set_attribute(1, "u", "x", 'say "1"\t', None)
    xml.set_attribute(1, "", "y", "<&>")
    assert xml.bytes() == b'<a xmlns:p="u"><b p:x="say &quot;1&quot;&#9;" y="&lt;&amp;&gt;"/></a>'


def test_subtree_bytes_declares_against_the_xml_binding_only():
    xml = Xml(b"<a><b>x</b></a>")
    assert xml.subtree_bytes(1) == b'<b xmlns="">x</b>'
    xml = Xml(b'<a xmlns="u" xmlns:p="v" xml:lang="en"><p:b><c/></p:b></a>')
    assert xml.subtree_bytes(1) == b'<p:b xmlns="u" xmlns:p="v"><c/></p:b>'
    assert xml.subtree_bytes(0) == b'<a xmlns="u" xmlns:p="v" xml:lang="en"><p:b><c/></p:b></a>'
    assert (
        xml.bytes() == b'<a xmlns="u" xmlns:p="v" xml:lang="en"><p:b><c/></p:b></a>'
    )  # cache untouched
    with pytest.raises(ValueError, match="^Expected an XML element$"):
        Xml(b"<a><b>x</b></a>").subtree_bytes(2)


def test_deep_trees_are_written_without_recursion():
    data = b"<e>" * 256 + b"t" + b"</e>" * 256
    xml = edited(data)
    assert xml.bytes() == data
    assert xml.subtree_bytes(100) == b'<e xmlns="">' + b"<e>" * 155 + b"t" + b"</e>" * 156


# Output of exactly 32 MiB passes, one byte more fails. Each ">" in text is
# written as "&gt;" (four bytes), so a small input reaches the limit.
def _limit_input(extra):
    count = (32 * MIB - 7 - 1) // 4
    assert 7 + 1 + 4 * count == 32 * MIB
    return b"<a>" + b"x" * (1 + extra) + b">" * count + b"</a>"


SERIALISATION_LIMITS = [
    (_limit_input(1), "XML exceeds the 32 MiB serialized limit"),
    (
        b"<a>" + b"<b>" * 250 + b">" * (8 * MIB) + b"</b>" * 250 + b"</a>",
        "XML exceeds the 32 MiB serialized limit",
    ),
]


@pytest.mark.parametrize("data, message", SERIALISATION_LIMITS)
def test_serialisation_limits(data, message):
    xml = edited(data)
    with pytest.raises(ValueError) as caught:
        xml.bytes()
    assert str(caught.value) == message
    with pytest.raises(ValueError) as caught:
        xml.document_text()
    assert str(caught.value) == message
    with pytest.raises(ValueError) as caught:
        xml.subtree_bytes(xml.root)
    assert str(caught.value) == message


def test_serialisation_of_exactly_the_limit_passes():
    xml = edited(_limit_input(0))
    assert len(xml.bytes()) == 32 * MIB
    assert len(xml.document_text()) == 32 * MIB
