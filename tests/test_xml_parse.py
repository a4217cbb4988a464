"""Parsing bytes into a tree: decoding, the tokenizer's and attribute
reader's refusals, the parser's own refusals, limits, and what the tree
holds afterwards."""

import functools
import json

import pytest

from helpers import W
from quorvel._core import Xml

MIB = 1 << 20


def refused(data, message):
    with pytest.raises(ValueError) as caught:
        Xml(data)
    assert str(caught.value) == message


def node(xml, id):
    return json.loads(xml.node(id))


# Every refusal of the tokenizer, with its kind prefix.
TOKENIZER = [
    (b"<a><!x></a>", "syntax error: unknown or missed symbol in markup"),
    (b"<a><!-x--></a>", "syntax error: unknown or missed symbol in markup"),
    (b"<a><![CDAT[x]]></a>", "syntax error: unknown or missed symbol in markup"),
    (b"<a", "syntax error: tag not closed: `>` not found before end of input"),
    (b"<a></a", "syntax error: tag not closed: `>` not found before end of input"),
    (b"<a><!-- x", "syntax error: comment not closed: `-->` not found before end of input"),
    (b"<a><!-- x --", "syntax error: comment not closed: `-->` not found before end of input"),
    (b"<a><![CDATA[x]]", "syntax error: CDATA not closed: `]]>` not found before end of input"),
    (
        b"<!DOCTYPE a [<!ENTITY x 'y'>",
        "syntax error: DOCTYPE not closed: `>` not found before end of input",
    ),
    (
        b"<a><?pi data",
        "syntax error: processing instruction not closed: `?>` not found before end of input",
    ),
    (
        b"<a><?xml-x data",
        "syntax error: processing instruction not closed: `?>` not found before end of input",
    ),
    (
        b"<?xml version='1.0'",
        "syntax error: XML declaration not closed: `?>` not found before end of input",
    ),
    (b"<?xml", "syntax error: XML declaration not closed: `?>` not found before end of input"),
    (b'<a b="x>', 'syntax error: attribute value not closed: `"` not found before end of input'),
    (
        b"<a b='x></a>",
        "syntax error: attribute value not closed: `'` not found before end of input",
    ),
    (b"<a></b>", "ill-formed document: expected `</a>`, but `</b>` was found"),
    (b"<a><b></a></b>", "ill-formed document: expected `</b>`, but `</a>` was found"),
    (b"</a>", "ill-formed document: close tag `</a>` does not match any open tag"),
    (b"<a/></a>", "ill-formed document: close tag `</a>` does not match any open tag"),
    (
        b"<a><!-- x -- y --></a>",
        "ill-formed document: forbidden string `--` was found in a comment",
    ),
    (
        b"<a>&amp</a>",
        "ill-formed document: entity or character reference not closed: `;` not found before end of input",
    ),
    (
        b"<a>&a&b;</a>",
        "ill-formed document: entity or character reference not closed: `;` not found before end of input",
    ),
    (
        b"<a>x &",
        "ill-formed document: entity or character reference not closed: `;` not found before end of input",
    ),
    (
        b"<!DOCTYPE>",
        "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type",
    ),
    (
        b"<!DOCTYPE  \n>",
        "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document type",
    ),
    (b"<a>&#;</a>", "invalid character reference: cannot parse integer from empty string"),
    (b"<a>&#x;</a>", "invalid character reference: cannot parse integer from empty string"),
    (b"<a>&#+65;</a>", "invalid character reference: unexpected number sign"),
    (b"<a>&#x-41;</a>", "invalid character reference: unexpected number sign"),
    (b"<a>&#X41;</a>", "invalid character reference: invalid digit found in string"),
    (b"<a>&#6g;</a>", "invalid character reference: invalid digit found in string"),
    (
        b"<a>&#4294967296;</a>",
        "invalid character reference: number too large to fit in target type",
    ),
    (
        b"<a>&#x100000000;</a>",
        "invalid character reference: number too large to fit in target type",
    ),
    (b"<a>&#xD800;</a>", "invalid character reference: `55296` is not a valid codepoint"),
    (b"<a>&#x110000;</a>", "invalid character reference: `1114112` is not a valid codepoint"),
    (b"<a>&#0;</a>", "invalid character reference: 0x0 character is not permitted in XML"),
    (b"<a>&#x00;</a>", "invalid character reference: 0x0 character is not permitted in XML"),
]


@pytest.mark.parametrize("data, message", TOKENIZER)
def test_tokenizer_refusals(data, message):
    refused(data, message)


# The attribute reader. Positions are byte offsets in the tag text, 0 being
# the first byte of the element name: where `=`, the value or the closing
# quote was expected, or where a repeated name starts.
ATTRIBUTE_READER = [
    (b"<a b>", "position 3: attribute key must be directly followed by `=` or space"),
    (b"<a b/>", "position 3: attribute key must be directly followed by `=` or space"),
    (b"<a b c='1'>", "position 4: attribute key must be directly followed by `=` or space"),
    (b"<abc  d  e='1'/>", "position 8: attribute key must be directly followed by `=` or space"),
    (b"<a b=>", "position 4: `=` must be followed by an attribute value"),
    (b"<a b= />", "position 5: `=` must be followed by an attribute value"),
    (b"<a b=c>", "position 4: attribute value must be enclosed in `\"` or `'`"),
    (b"<a  b = 1>", "position 7: attribute value must be enclosed in `\"` or `'`"),
    (b'<a"b c="d>', 'position 8: missing closing quote `"` in attribute value'),
    (b'<?xml version="1.0?><a/>', 'position 16: missing closing quote `"` in attribute value'),
    (b"<?xml version='1.0?><a/>", "position 16: missing closing quote `'` in attribute value"),
    (b'<a b="1" b="2"/>', "position 8: duplicated attribute, previous declaration at position 2"),
    (
        b"<a x='1' b='2'  x='3'>",
        "position 15: duplicated attribute, previous declaration at position 2",
    ),
    (b'<a b="x&foo;"/>', "at 2..5: unrecognized entity `foo`"),
    (b'<a b="&;"/>', "at 1..1: unrecognized entity ``"),
    (b'<a b="x&foo"/>', "Error while escaping character at range 1..5: Cannot find ';' after '&'"),
    (b'<a b="&a&b;"/>', "Error while escaping character at range 0..5: Cannot find ';' after '&'"),
    (b'<a b="&#xZ;"/>', "invalid character reference: invalid digit found in string"),
    (b'<a b="&#;"/>', "invalid character reference: cannot parse integer from empty string"),
    (b'<a b="&#-1;"/>', "invalid character reference: unexpected number sign"),
    (
        b'<a b="&#99999999999;"/>',
        "invalid character reference: number too large to fit in target type",
    ),
    (b'<a b="&#xDFFF;"/>', "invalid character reference: `57343` is not a valid codepoint"),
    (b'<a b="&#0;"/>', "invalid character reference: 0x0 character is not permitted in XML"),
]


@pytest.mark.parametrize("data, message", ATTRIBUTE_READER)
def test_attribute_reader_refusals(data, message):
    refused(data, message)


def test_repeated_names_in_a_wide_tag_are_found():
    names = b" ".join(b'n%d="1"' % i for i in range(40))
    tag = b"a " + names + b' n7="2"'
    position = tag.index(b' n7="2"') + 1
    refused(
        b"<" + tag + b"/>",
        f"position {position}: duplicated attribute, previous declaration at position {tag.index(b'n7=')}",
    )


PARSER = [
    # decoding and characters
    (b"<a>\xff</a>", "cannot decode input using UTF-8"),
    (b"<a>\xc0\x80</a>", "cannot decode input using UTF-8"),
    (b"<a>\xed\xa0\x80</a>", "cannot decode input using UTF-8"),
    (b"\xff\xfe<\x00a\x00/\x00>\x00\x00", "cannot decode input using UTF-16LE"),
    (b"\xff\xfe<\x00a\x00\x00\xdc/\x00>\x00", "cannot decode input using UTF-16LE"),
    (b"\xfe\xff\x00<\x00a\xd8\x00\x00/\x00>", "cannot decode input using UTF-16BE"),
    (b"<a>\x01</a>", "Illegal XML character"),
    (b"<a><!--\x00--></a>", "Illegal XML character"),
    (b"<a>\xef\xbf\xbe</a>", "Illegal XML character"),
    (b"<a>&#1;</a>", "Illegal XML character"),
    (b"<a>&#xFFFF;</a>", "Illegal XML character"),
    (b'<a b="&#x1F;"/>', "Illegal XML character"),
    (b"a\x00<a/>", "Illegal XML character"),
    # malformed input outranks an earlier illegal character
    (b"<a>\x01\xff</a>", "cannot decode input using UTF-8"),
    # UTF-16 without a byte-order mark that does not start with "<?" is UTF-8
    ("<a/>".encode("utf-16-le"), "Illegal XML character"),
    # text
    (b"<a>]]></a>", "Literal ']]>' in XML text"),
    (b"x<a/>", "Character data outside the document element"),
    (b"<a/>\n x", "Character data outside the document element"),
    (b"<![CDATA[x]]><a/>", "CDATA outside the document element"),
    (b"<a/><![CDATA[]]>", "CDATA outside the document element"),
    (b"&amp;<a/>", "Entity reference outside the document element"),
    (b"<a/>&#65;", "Entity reference outside the document element"),
    (b"<a>&foo;</a>", "DTD and custom entities are disabled"),
    (b"<a>&AMP;</a>", "DTD and custom entities are disabled"),
    (b"<a>&;</a>", "DTD and custom entities are disabled"),
    (b"<!DOCTYPE a><a/>", "DTD processing is disabled"),
    (b"<a><!DOCTYPE a></a>", "DTD processing is disabled"),
    (b"<!doctype a [<!ENTITY x 'y'>]><a/>", "DTD processing is disabled"),
    # elements
    (b"<a>", "Unclosed XML element"),
    (b"<a><b></b>", "Unclosed XML element"),
    (b"", "XML requires exactly one document element"),
    (b" \n", "XML requires exactly one document element"),
    (b"<!--c-->", "XML requires exactly one document element"),
    (b"<a/><b/>", "XML requires exactly one document element"),
    (b'<a xmlns:p="u" xmlns:q="u" p:x="1" q:x="2"/>', "Duplicate expanded XML attribute"),
    (b'<a xmlns="u" x="1" xmlns:q="" />', "Invalid reserved or empty namespace binding"),
    (b'<a xmlns:xmlns="u"/>', "Invalid reserved or empty namespace binding"),
    (b'<a xmlns:xml="u"/>', "Invalid reserved or empty namespace binding"),
    (
        b'<a xmlns:p="http://www.w3.org/XML/1998/namespace"/>',
        "Invalid reserved or empty namespace binding",
    ),
    (b'<a xmlns:="u"/>', 'Invalid XML local name ""'),
    (b'<a xmlns:1p="u"/>', 'Invalid XML local name "1p"'),
    (b"<p:a/>", 'Unbound XML prefix "p"'),
    (b'<a p:b="1"/>', 'Unbound XML prefix "p"'),
    (b"<xmlns:a/>", "Invalid XML qualified name"),
    (b"<1a/>", 'Invalid XML local name "1a"'),
    (b"<a:b:c/>", 'Invalid XML local name "b:c"'),
    (b"<>", 'Invalid XML local name ""'),
    # attributes: the pre-scan's refusals outrank the attribute reader's
    (b'<a b="<"/>', "Literal '<' in XML attribute"),
    (b'<a b="1"c="2"/>', "XML attributes require separating whitespace"),
    (b'<a b c="1"d="2"/>', "XML attributes require separating whitespace"),
    (b'<a b="&foo;" c="<"/>', "Literal '<' in XML attribute"),
    (b"<a b=\"1\" c='x'd/>", "XML attributes require separating whitespace"),
    # declarations
    (b" <?xml version='1.0'?><a/>", "XML declaration must occur at the start"),
    (b"<a><?xml version='1.0'?></a>", "XML declaration must occur at the start"),
    (b"<?xml version='1.0'?><?xml version='1.0'?><a/>", "XML declaration must occur at the start"),
    (b"<?xml version='1.1'?><a/>", "Invalid or unsupported XML declaration"),
    (b"<?xml?><a/>", "Invalid or unsupported XML declaration"),
    (b"<?xml encoding='UTF-8'?><a/>", "Invalid or unsupported XML declaration"),
    (
        b"<?xml version='1.0' standalone='yes' encoding='UTF-8'?><a/>",
        "Invalid or unsupported XML declaration",
    ),
    (b"<?xml version='1.0' foo='x'?><a/>", "Invalid or unsupported XML declaration"),
    (b"<?xml version='1.0' encoding='&#85;TF-8'?><a/>", "Entity reference in XML declaration"),
    (
        b"<?xml version='1.0' encoding='ISO-8859-1'?><a/>",
        "XML encoding declaration does not match supported UTF-8/UTF-16 input",
    ),
    (
        b"<?xml version='1.0' encoding='UTF-16'?><a/>",
        "XML encoding declaration does not match supported UTF-8/UTF-16 input",
    ),
    (b"<?xml version='1.0' standalone='YES'?><a/>", "Invalid XML standalone declaration"),
    # comments and processing instructions
    (b"<a><!-- x ---></a>", "Invalid XML comment"),
    (b"<a><!---></a>", "syntax error: comment not closed: `-->` not found before end of input"),
    (b"<a><?XML x?></a>", "Invalid or reserved XML processing-instruction target"),
    (b"<?xMl?><a/>", "Invalid or reserved XML processing-instruction target"),
    (b"<?1abc?><a/>", "Invalid or reserved XML processing-instruction target"),
    (b"<??><a/>", "Invalid or reserved XML processing-instruction target"),
]


@pytest.mark.parametrize("data, message", PARSER)
def test_parser_refusals(data, message):
    refused(data, message)


def test_utf16_declarations_must_match_the_detected_encoding():
    body = "<?xml version='1.0' encoding='{}'?><a/>"
    for encoding in ("UTF-16", "utf-16le", "UTF-16LE"):
        Xml(b"\xff\xfe" + body.format(encoding).encode("utf-16-le"))
    for encoding in ("UTF-16", "UTF-16BE"):
        Xml(b"\xfe\xff" + body.format(encoding).encode("utf-16-be"))
    Xml(body.format("UTF-16").encode("utf-16-le"))  # detected by the leading "<?"
    for data in (
        b"\xff\xfe" + body.format("UTF-8").encode("utf-16-le"),
        b"\xff\xfe" + body.format("UTF-16BE").encode("utf-16-le"),
    ):
        refused(data, "XML encoding declaration does not match supported UTF-8/UTF-16 input")
    Xml(b"<?xml version='1.0' encoding='utf-8'?><a/>")


def test_depth_limit():
    def nested(levels, empty_innermost):
        inner = b"<e/>" if empty_innermost else b"<e></e>"
        return b"<e>" * (levels - 1) + inner + b"</e>" * (levels - 1)

    Xml(nested(256, True))
    Xml(nested(256, False))
    refused(nested(257, True), "XML exceeds the depth limit of 256")
    refused(nested(257, False), "XML exceeds the depth limit of 256")


def test_slot_limit():
    # The document element and 999,999 children fill the million slots.
    Xml(b"<a>" + b"<b/>" * 999_999 + b"</a>")
    refused(
        b"<a>" + b"<b/>" * 1_000_000 + b"</a>", "XML exceeds the one-million allocated-node limit"
    )
    # A text run is refused where its node would be added.
    refused(
        b"<a>" + b"<b/>" * 999_999 + b"x&amp;y</a>",
        "XML exceeds the one-million allocated-node limit",
    )


def test_input_byte_limit():
    refused(b"<a/>" + b" " * ((32 * MIB) - 3), "XML exceeds the input byte limit")
    xml = Xml(b"<a/>" + b" " * ((32 * MIB) - 4))
    assert xml.child_count(0) == 0


def test_decoded_text_limit_of_utf16_input():
    # Three UTF-8 bytes per UTF-16 unit: 22 MB of input decodes beyond 32 MiB.
    # Decoding stops after 32 MiB + 1 bytes; a stop between characters leaves
    # an oversized text, a stop inside one leaves broken UTF-8.
    cjk = "\u6771" * ((32 * MIB + 1 - 3) // 3)
    refused(
        b"\xff\xfe" + ("<a>" + cjk + "</a>").encode("utf-16-le"), "XML exceeds the 32 MiB limit"
    )
    refused(
        b"\xff\xfe" + ("<ab>" + cjk + "</ab>").encode("utf-16-le"),
        "stream did not contain valid UTF-8",
    )


def test_attribute_value_limit():
    Xml(b'<a b="' + b"x" * MIB + b'"/>')
    refused(b'<a b="' + b"x" * (MIB + 1) + b'"/>', "XML attribute exceeds the 1 MiB limit")


def test_namespace_context_counts_each_distinct_list_once():
    # As Word writes them: 35 declarations on the document element, shared by
    # every element below it; a 30 MB document parses.
    declarations = " ".join(
        f'xmlns:ns{i}="http://example.com/2006/namespace/number/{i:04d}/with/a/long/path"'
        for i in range(34)
    )
    head = f'<w:document xmlns:w="{W}" {declarations}><w:body>'.encode()
    text = (
        b"Some text of a paragraph, long enough to keep the node count of 30 MB under the slot limit. "
        * 3
    )
    paragraph = (
        b'<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">' + text + b"</w:t></w:r></w:p>"
    )
    count = (30_000_000 - len(head)) // len(paragraph)
    xml = Xml(head + paragraph * count + b"</w:body></w:document>")
    assert xml.child_count(1) == count
    assert len(node(xml, 2)["namespaces"]) == 37


def test_namespace_context_limit_refuses_nested_declarations():
    # Every level binds a new prefix to a new 1 MiB URI, so level k holds k
    # MiB of bindings: the distinct lists pass 64 MiB at the eleventh level.
    uri = "u" * (MIB - 8)
    levels = 12
    data = "".join(f'<e xmlns:p{k}="{uri}{k:08d}">' for k in range(levels)) + "</e>" * levels
    refused(data.encode(), "XML exceeds the 64 MiB namespace-context limit")
    # Ten such levels (55 MiB together) stay under the limit.
    data = "".join(f'<e xmlns:p{k}="{uri}{k:08d}">' for k in range(10)) + "</e>" * 10
    Xml(data.encode())


# ------------------------------------------------------------ the tree


def test_whitespace_around_the_document_element_stays():
    xml = Xml(b"  <a/>\n")
    assert xml.document_children() == [0, 1, 2]
    assert [node(xml, i)["kind"] for i in (0, 1, 2)] == ["text", "element", "text"]
    assert node(xml, 0)["text"] == "  " and node(xml, 2)["text"] == "\n"
    assert xml.root == 1


def test_text_cdata_and_references_form_one_text_node():
    xml = Xml(b"<a>x<![CDATA[y]]>&amp;z</a>")
    assert node(xml, 0)["content"] == [["text", "xy&z"]]
    xml = Xml(b"<a><![CDATA[]]></a>")
    assert node(xml, 0)["content"] == [["text", ""]]
    xml = Xml(b"<a>&#x41;&#65;<!--c-->&lt;&gt;&apos;&quot;</a>")
    assert node(xml, 0)["content"] == [["text", "AA"], ["comment", "c"], ["text", "<>'\""]]


def test_end_of_line_normalisation():
    xml = Xml(b"<a>1\r\n2\r3&#13;4<![CDATA[5\r\n6]]><!--7\r\n8--><?p 9\r\n?></a>")
    assert node(xml, 0)["content"] == [
        ["text", "1\n2\n3\r45\n6"],
        ["comment", "7\n8"],
        ["pi", ["p", "9\n"]],
    ]


def test_attribute_value_normalisation():
    xml = Xml(b'<a b="a\tb\r\nc&#10;d\re\nf &#9;&#13;&amp;&lt;&#x20AC;"/>')
    assert node(xml, 0)["attributes"] == [["", "b", "a b c\nd e f \t\r&<\u20ac"]]
    xml = Xml(b'<a b=\'say "hi"\' c="it\'s"/>')
    assert node(xml, 0)["attributes"] == [["", "b", 'say "hi"'], ["", "c", "it's"]]


# Tags of the plain shape are read in one pass with their attributes; any
# other shape, and any refusal on that way, goes back to the general reading,
# whose checks pick the message.
ONE_PASS_BOUNDARIES = [
    (
        b'<a xmlns:p="u" xmlns:p="u"/>',
        "position 14: duplicated attribute, previous declaration at position 2",
    ),
    (
        b'<a xmlns="u" xmlns="v"/>',
        "position 12: duplicated attribute, previous declaration at position 2",
    ),
    (
        b'<a b="1" xmlns:p="u" p:c="2" xmlns:p="v"/>',
        "position 28: duplicated attribute, previous declaration at position 8",
    ),
    (
        b'<r xmlns:p="u"><a p:b="1" p:b="2"/></r>',
        "position 10: duplicated attribute, previous declaration at position 2",
    ),
    (b'<r xmlns:p="u" xmlns:q="u"><a p:b="1" q:b="2"/></r>', "Duplicate expanded XML attribute"),
    (b'<a b="1" c="<" b="2"/>', "Literal '<' in XML attribute"),
    (b'<a b="1" b="2" c="<"/>', "Literal '<' in XML attribute"),
    (b'<a b="1"c="2"/>', "XML attributes require separating whitespace"),
    (b'<a b="1"/ >', "XML attributes require separating whitespace"),
    (b'<a b="1" / >', "position 10: attribute key must be directly followed by `=` or space"),
    (b'<a xmlns:p="" />', "Invalid reserved or empty namespace binding"),
    (b'<a xmlns:="u"/>', 'Invalid XML local name ""'),
    (b'<a p:b="1"/>', 'Unbound XML prefix "p"'),
    (b'<a b="&#0;" c="<"/>', "Literal '<' in XML attribute"),
    (b'<a c="1" b="&#0;"/>', "invalid character reference: 0x0 character is not permitted in XML"),
]


@pytest.mark.parametrize("data, message", ONE_PASS_BOUNDARIES)
def test_one_pass_tags_keep_the_general_refusals(data, message):
    refused(data, message)


def test_many_declarations_on_one_tag_take_the_general_way():
    # Past a few declarations repeats are found by the reader's index: the
    # same refusal, and the same list when nothing repeats.
    declarations = b" ".join(b'xmlns:p%d="u%d"' % (i, i) for i in range(70))
    tag = b"a " + declarations
    refused(
        b"<" + tag + b' xmlns:p0="v"/>',
        f"position {len(tag) + 1}: duplicated attribute, previous declaration at position 2",
    )
    namespaces = node(Xml(b"<" + tag + b"/>"), 0)["namespaces"]
    assert namespaces[2:] == [[f"p{i}", f"u{i}"] for i in range(70)]


def test_one_pass_attributes_with_spacing_and_normalisation():
    xml = Xml(b'<a b = "1"\n\tc=\'2\' d="x\ty&#10;z\r\nw" e="&lt;&amp;"/>')
    assert node(xml, 0)["attributes"] == [
        ["", "b", "1"],
        ["", "c", "2"],
        ["", "d", "x y\nz w"],
        ["", "e", "<&"],
    ]


# The one-pass reading and the general one decide alike on every tag. Each
# row is the attributes of one tag and what the tag gives: None when it
# parses, else the refusal. The tag is read as written (one pass, for a plain
# shape), with one more declaration (still one pass) and with 65 more (past
# the declarations the one pass checks pair by pair, so the general way).
ATTRIBUTE_LIMIT = "XML attribute exceeds the 1 MiB limit"
NAMESPACE_LIMIT = "XML namespace attribute exceeds the 1 MiB limit"


def raw_value(lead, size):
    """`lead` then letters x, `size` bytes as written."""
    return lead + b"x" * (size - len(lead))


def quoted(name, lead, size):
    return name + b'="' + raw_value(lead, size) + b'"'


ONE_PASS_AND_GENERAL = [
    # The 1 MiB limit counts the value as written, references unreplaced:
    # each of these is shorter than that once normalised.
    (quoted(b"b", b"&amp;", MIB), None),
    (quoted(b"b", b"&amp;", MIB + 1), ATTRIBUTE_LIMIT),
    (quoted(b"b", b"&#120;", MIB), None),
    (quoted(b"b", b"&#120;", MIB + 1), ATTRIBUTE_LIMIT),
    (quoted(b"b", b"&#x78;&lt;\t", MIB + 1), ATTRIBUTE_LIMIT),
    (quoted(b"xmlns:p", b"&#120;", MIB), None),
    (quoted(b"xmlns:p", b"&#120;", MIB + 1), ATTRIBUTE_LIMIT),
    (quoted(b"xmlns", b"&amp;", MIB), None),
    (quoted(b"xmlns", b"&amp;", MIB + 1), ATTRIBUTE_LIMIT),
    (b'xmlns:p="u" ' + quoted(b"p:b", b"&gt;", MIB + 1), ATTRIBUTE_LIMIT),
    # The length comes before what the value holds and before any name is
    # resolved; a repeated name read earlier comes first.
    (quoted(b"b", b"&#1;", MIB + 1), ATTRIBUTE_LIMIT),
    (quoted(b"b", b"&#1;", MIB), "Illegal XML character"),
    (b'q:c="1" ' + quoted(b"b", b"&amp;", MIB + 1), ATTRIBUTE_LIMIT),
    (quoted(b"c", b"&amp;", MIB + 1) + b' b="1" b="2"', ATTRIBUTE_LIMIT),
    (
        b'b="1" b="2" ' + quoted(b"c", b"&amp;", MIB + 1),
        "position 8: duplicated attribute, previous declaration at position 2",
    ),
    # A namespace URI is limited by its written-out form as well: a quotation
    # mark takes six bytes there, whatever it took in the source.
    (b'xmlns:p="' + b"&#34;" * (MIB // 6) + b'"', None),
    (b'xmlns:p="' + b"&#34;" * (MIB // 6 + 1) + b'"', NAMESPACE_LIMIT),
    (b"xmlns:p='" + b'"' * (MIB // 6 + 1) + b"'", NAMESPACE_LIMIT),
    # Refusals of the tag's shape and names, short values.
    (
        b'xmlns:p="u" xmlns:p="u"',
        "position 14: duplicated attribute, previous declaration at position 2",
    ),
    (b'xmlns:p="u" xmlns:q="u" p:b="1" q:b="2"', "Duplicate expanded XML attribute"),
    (b'b="1" c="<" b="2"', "Literal '<' in XML attribute"),
    (b'b="1"c="2"', "XML attributes require separating whitespace"),
    (b'xmlns:p=""', "Invalid reserved or empty namespace binding"),
    (b'xmlns:xml="u"', "Invalid reserved or empty namespace binding"),
    (b'xmlns:="u"', 'Invalid XML local name ""'),
    (b'p:b="1"', 'Unbound XML prefix "p"'),
    (b'c="1" b="&#0;"', "invalid character reference: 0x0 character is not permitted in XML"),
    (b'b="&bogus;"', "at 1..6: unrecognized entity `bogus`"),
    (b'xmlns:p="u" p:b="x\ty&#10;z" c="&lt;&amp;"', None),
]

PADDING = b" ".join(b'xmlns:pad%d="urn:pad:%d"' % (i, i) for i in range(65))


def tag_outcome(data):
    """A tag's refusal, or its attributes and the bindings it declared
    (those of PADDING and the extra one left out)."""
    try:
        xml = Xml(data)
    except ValueError as error:
        return str(error)
    element = node(xml, xml.root)
    bindings = [b for b in element["namespaces"] if not b[0].startswith(("pad", "one"))]
    return element["attributes"], bindings


@pytest.mark.parametrize("attributes, message", ONE_PASS_AND_GENERAL)
def test_one_pass_and_general_reading_decide_alike(attributes, message):
    one_pass = tag_outcome(b"<a " + attributes + b"/>")
    if message is None:
        assert not isinstance(one_pass, str), one_pass
    else:
        assert one_pass == message
    assert tag_outcome(b"<a " + attributes + b' xmlns:one="urn:one"/>') == one_pass
    assert tag_outcome(b"<a " + attributes + b" " + PADDING + b"/>") == one_pass
    assert tag_outcome(b"<a " + attributes + b" " + PADDING + b"></a>") == one_pass


# The tags of the first rows above at every way bytes enter a tree.
RAW_LIMIT_TAGS = [
    (b"<a " + quoted(b"b", b"&amp;", MIB + 1) + b"/>", ATTRIBUTE_LIMIT),
    (b"<a " + quoted(b"xmlns:p", b"&#120;", MIB + 1) + b"/>", ATTRIBUTE_LIMIT),
    (b"<a " + quoted(b"b", b"&amp;", MIB) + b"/>", None),
    (b"<a " + quoted(b"xmlns:p", b"&#120;", MIB) + b"/>", None),
]


@pytest.mark.parametrize("tag, message", RAW_LIMIT_TAGS)
def test_raw_attribute_limit_at_every_byte_entry_point(tag, message):
    from helpers import unchanged
    from quorvel._core import Package

    calls = [
        lambda xml: xml.replace(tag),
        lambda xml: xml.insert_xml(0, 0, tag),
        lambda xml: xml.replace_node(1, tag),
        lambda xml: xml.attach_xml(0, tag, 0),
        lambda xml: Package.new().add_part("/word/a.xml", "application/xml", tag).xml,
    ]
    if message is None:
        assert node(Xml(tag), 0)["qname"] == ["", "a"]
        for call in calls:
            call(Xml(b"<r><c/></r>"))
        return
    refused(tag, message)
    for call in calls:
        xml = Xml(b"<r><c/></r>")
        unchanged(xml, functools.partial(call, xml), ValueError, f"^{message}$")


def test_raw_attribute_limit_in_package_relationships():
    import quorvel._core as core
    from zipcraft import PACKAGE_RELS, docx

    def rels(size):
        link = (
            b'<Relationship Id="rId2" TargetMode="External" '
            b'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" '
            + quoted(b"Target", b"http://example.com/?a=1&amp;b=", size)
            + b"/></Relationships>"
        )
        return PACKAGE_RELS.replace(b"</Relationships>", link)

    package = core.Package(docx(rels=rels(MIB)))
    assert len(package.relationships("/")[1]["target"]) == MIB - len("amp;")
    with pytest.raises(ValueError) as caught:
        core.Package(docx(rels=rels(MIB + 1)))
    assert str(caught.value) == ATTRIBUTE_LIMIT


def test_names_around_sixteen_bytes_stay_apart():
    # Names of up to sixteen bytes are cached as two words, longer ones by
    # their bytes: names that differ only past the sixteenth byte, or only
    # in length, are different names.
    names = [b"p:abcdefghijklmn", b"p:abcdefghijklmo", b"p:abcdefghijklmno", b"p:abcdefghijklmnp"]
    body = b"".join(b"<" + n + b' a="1"/>' for n in names + names)
    xml = Xml(b'<r xmlns:p="u">' + body + b"</r>")
    got = [node(xml, i)["qname"] for i in range(1, 2 * len(names) + 1)]
    assert got == [["u", n[2:].decode()] for n in names + names]


def test_names_resolve_through_the_in_scope_list():
    xml = Xml(b'<a xmlns="d" xmlns:p="u" x="1" p:y="2"><p:b xmlns:p="v" p:z="3"/><c xmlns=""/></a>')
    a = node(xml, 0)
    assert a["qname"] == ["d", "a"] and a["prefix"] == ""
    assert a["attributes"] == [["", "x", "1"], ["u", "y", "2"]]
    assert a["attribute_prefixes"] == ["", "p"]
    assert a["namespaces"] == [
        ["", "d"],
        ["xml", "http://www.w3.org/XML/1998/namespace"],
        ["p", "u"],
    ]
    b = node(xml, 1)
    assert b["qname"] == ["v", "b"] and b["attributes"] == [["v", "z", "3"]]
    assert b["namespaces"][2] == ["p", "v"]
    assert node(xml, 2)["qname"] == ["", "c"]
    assert node(xml, 2)["namespaces"][0] == ["", ""]


@pytest.mark.parametrize(
    "name, valid",
    [
        ("a-1.b_c", True),
        ("\u00e9t\u00e9", True),  # non-ASCII first byte
        ("a\u00b7b", True),  # U+00B7 continues a name
        ("ab\u0301", True),  # a combining mark after ASCII
        ("\u00b7a", False),  # U+00B7 cannot start one
        ("a\u00d7", False),  # U+00D7 is no name character
        ("-a", False),
        ("a$", False),
    ],
)
def test_element_and_prefix_names_mixing_ascii_and_other_characters(name, valid):
    cases = [f"<{name}/>", f'<a xmlns:{name}="u"/>', f'<{name}:a xmlns:{name}="u"/>']
    for text in cases:
        data = text.encode()
        if valid:
            Xml(data)
        else:
            with pytest.raises(ValueError, match="^Invalid XML local name"):
                Xml(data)


def test_processing_instructions():
    xml = Xml(b"<?xml-stylesheet href='s'?><a><?t?><?t  two spaces ?></a>")
    assert node(xml, 0)["target"] == "xml-stylesheet" and node(xml, 0)["text"] == "href='s'"
    assert node(xml, 1)["content"] == [["pi", ["t", ""]], ["pi", ["t", " two spaces "]]]


def test_declaration_is_kept_and_written_back():
    assert (
        Xml(b"<?xml version='1.0'?><a/>").document_text()
        == '<?xml version="1.0" encoding="UTF-8"?><a/>'
    )
    xml = Xml(b'<?xml version="1.0" encoding="UTF-8" standalone="no"?>\r\n<a/>')
    assert xml.document_text() == '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<a/>'
    assert Xml(b"<a/>").document_text() == "<a/>"


def test_byte_order_marks():
    assert Xml(b"\xef\xbb\xbf<?xml version='1.0'?><a/>").document_text().startswith("<?xml")
    assert (
        Xml(b"\xef\xbb\xbf\xef\xbb\xbf<a/>").document_text() == "<a/>"
    )  # a second one is U+FEFF, skipped
    xml = Xml(b"\xff\xfe" + "<a b='\u00e9'>\U0001f600</a>".encode("utf-16-le"))
    assert node(xml, 0)["attributes"] == [["", "b", "\u00e9"]] and xml.text(0) == "\U0001f600"
    xml = Xml(b"\xfe\xff" + "<a>\u6771</a>".encode("utf-16-be"))
    assert xml.text(0) == "\u6771"


def test_ids_follow_document_order():
    xml = Xml(b"<a><b><c/>t</b><!--x--><d/></a>")
    assert xml.element_ids() == [0, 1, 2, 5]
    assert xml.children(0) == [1, 4, 5] and xml.children(1) == [2, 3]


def test_decoded_byte_limit_of_package_metadata():
    # Relationship parts are parsed with an 8 MiB limit for the input and for
    # the decoded text; UTF-16 input of 5.4 MB decodes to 8 MiB.
    import quorvel._core as core
    from zipcraft import PACKAGE_RELS, docx

    body = PACKAGE_RELS[PACKAGE_RELS.index(b"?>") + 2 :].decode()

    def rels(decoded_size):
        fixed = len("<!---->") + len(body)
        count, pad = divmod(decoded_size - fixed, 3)
        text = "<!--" + "\u6771" * count + "x" * pad + "-->" + body
        assert len(text.encode()) == decoded_size
        return b"\xff\xfe" + text.encode("utf-16-le")

    package = core.Package(docx(rels=rels(8 * MIB)))
    assert package.read_part("/_rels/.rels") == rels(8 * MIB)
    with pytest.raises(ValueError) as caught:
        core.Package(docx(rels=rels(8 * MIB + 1)))
    assert str(caught.value) == "XML exceeds the decoded byte limit"
