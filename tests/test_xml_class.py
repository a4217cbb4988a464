"""The Python class Xml: surface, construction, reading, node description,
replacement, invalidation and concurrent use."""

import inspect
import json

import pytest

from helpers import STALE_NODE, XML_NS, W, run_threads
from quorvel._core import Xml

METHODS = [
    ("same_state", "($self, other)"),
    ("bytes", "($self)"),
    ("subtree_bytes", "($self, id)"),
    ("check_qname", "(name)"),
    ("document_text", "($self)"),
    ("node", "($self, id)"),
    ("is_element", "($self, id)"),
    ("text", "($self, id)"),
    ("qname", "($self, id)"),
    ("attribute", "($self, id, uri, local)"),
    ("element_ids", "($self)"),
    ("document_children", "($self)"),
    ("children", "($self, id)"),
    ("child_count", "($self, id)"),
    ("element_children", "($self, id)"),
    ("parent", "($self, id)"),
    ("position", "($self, id)"),
    ("set_text", "($self, id, value)"),
    ("set_attribute", "($self, id, uri, local, value, prefix=None)"),
    ("set_attribute_ns", "($self, id, uri, local, value, preferred)"),
    ("remove_attribute", "($self, id, uri, local)"),
    ("rename", "($self, id, uri, local, prefix=None)"),
    ("declare_namespace", "($self, id, prefix, uri)"),
    ("insert_xml", "($self, parent, index, data)"),
    ("attach_xml", "($self, parent, data, index=None)"),
    ("attach_element", "($self, parent, source, id, index=None)"),
    ("insert_text", "($self, parent, index, value)"),
    ("insert_comment", "($self, parent, index, value)"),
    ("insert_pi", '($self, parent, index, target, value="")'),
    ("delete", "($self, id)"),
    ("replace_node", "($self, id, data)"),
    ("copy", "($self, id, parent, index)"),
    ("copy_to", "($self, id, destination, parent, index)"),
    ("move_to", "($self, id, destination, parent, index)"),
    ("move_node", "($self, id, parent, index)"),
    ("replace", "($self, data)"),
    ("invalidate", "($self)"),
]


# ---------------------------------------------------------------- surface


def test_method_table_order_and_signatures():
    names = [
        name
        for name, value in vars(Xml).items()
        if callable(value) or isinstance(value, staticmethod)
    ]
    names = [n for n in names if not n.startswith("__")]
    assert names == [name for name, _ in METHODS]
    for name, signature in METHODS:
        assert getattr(Xml, name).__text_signature__ == signature, name
        assert not (getattr(Xml, name).__doc__ or "").strip(), name


def test_check_qname_is_static_and_properties_are_read_only():
    assert isinstance(vars(Xml)["check_qname"], staticmethod)
    assert Xml.check_qname("w:p") is None
    x = Xml(b"<a/>")
    for prop in ("root", "revision"):
        assert isinstance(vars(Xml)[prop], type(vars(Xml)["root"]))
        with pytest.raises(AttributeError):
            setattr(x, prop, 1)


def test_class_documentation_and_constructor_signature():
    assert (
        Xml.__doc__
        == "A handle to one XML tree, shared by standalone views and the containing package."
    )
    assert str(inspect.signature(Xml)) == "(data)"


@pytest.mark.parametrize("data", [bytearray(b"<a/>"), memoryview(b"<a/>"), "<a/>", None])
def test_constructor_requires_bytes(data):
    with pytest.raises(TypeError, match="data"):
        Xml(data)


def test_constructor_raises_parse_errors_as_value_error():
    with pytest.raises(ValueError, match="^XML requires exactly one document element$"):
        Xml(b"")
    with pytest.raises(ValueError, match="^Unclosed XML element$"):
        Xml(b"<a>")


# ---------------------------------------------------------------- reading


def test_empty_element_description():
    x = Xml(b"<a/>")
    assert x.revision == 0
    assert x.root == 0
    assert x.node(0) == (
        '{"attribute_prefixes":[],"attributes":[],"children":[],"content":[],"id":0,"kind":"element",'
        '"namespaces":[["",""],["xml","http://www.w3.org/XML/1998/namespace"]],"parent":null,"prefix":"",'
        '"qname":["","a"],"text":""}'
    )


def test_element_description_example():
    data = f'<r xmlns:w="{W}"><w:p w:id="1">hi<!--c--><?t d?></w:p></r>'.encode()
    x = Xml(data)
    p = x.element_children(0)[0]
    text, comment, pi = x.children(p)
    description = json.loads(x.node(p))
    assert description == {
        "attribute_prefixes": ["w"],
        "attributes": [[W, "id", "1"]],
        "children": [text, comment, pi],
        "content": [["text", "hi"], ["comment", "c"], ["pi", ["t", "d"]]],
        "id": p,
        "kind": "element",
        "namespaces": [["", ""], ["xml", XML_NS], ["w", W]],
        "parent": 0,
        "prefix": "w",
        "qname": [W, "p"],
        "text": "hi",
    }
    # keys in byte order, no whitespace
    raw = x.node(p)
    assert list(json.loads(raw)) == sorted(json.loads(raw))
    assert ", " not in raw and ": " not in raw
    assert (
        x.node(pi)
        == f'{{"children":[],"id":{pi},"kind":"pi","parent":{p},"target":"t","text":"d"}}'
    )
    assert (
        x.node(comment)
        == f'{{"children":[],"id":{comment},"kind":"comment","parent":{p},"text":"c"}}'
    )
    assert x.text(pi) == ""


def test_description_escapes_control_characters_and_keeps_non_ascii():
    x = Xml('<a>"\\&#9;&#10;&#13;é</a>'.encode())
    assert x.node(1) == '{"children":[],"id":1,"kind":"text","parent":0,"text":"\\"\\\\\\t\\n\\ré"}'


def test_reading_methods():
    x = Xml(b"<!--c--><a><b>x</b>y<?p?><c/></a>")
    assert x.document_children() == [0, 1]
    assert x.root == 1
    assert x.element_ids() == [1, 2, 6]
    assert x.children(1) == [2, 4, 5, 6]
    assert x.child_count(1) == 4
    assert x.element_children(1) == [2, 6]
    assert x.parent(2) == 1
    assert x.parent(1) is None
    assert x.position(1) == (None, 1)
    assert x.position(6) == (1, 3)
    assert x.is_element(2) and not x.is_element(3)
    assert x.text(1) == "y"
    assert x.qname(2) == ("", "b")
    # a text node has no children
    assert (x.children(3), x.child_count(3), x.element_children(3)) == ([], 0, [])


def test_text_joins_direct_text_children_only():
    x = Xml(b"<r>a<!--x--><e>b</e>c</r>")
    assert x.text(0) == "ac"


@pytest.mark.parametrize("method", ["qname", "subtree_bytes"])
def test_element_expected(method):
    x = Xml(b"<a>t</a>")
    with pytest.raises(ValueError, match="^Expected an XML element$"):
        getattr(x, method)(1)


def test_attribute_lookup():
    x = Xml(f'<a xmlns:w="{W}" xmlns:v="{W}" v="plain" w:val="1"/>'.encode())
    assert x.attribute(0, "", "v") == "plain"
    assert x.attribute(0, W, "val") == "1"
    assert x.attribute(0, W, "missing") is None
    with pytest.raises(TypeError, match="uri"):
        x.attribute(0, None, "v")
    t = Xml(b"<a>t</a>")
    with pytest.raises(ValueError, match="^Expected an XML element$"):
        t.attribute(1, "", "v")


@pytest.mark.parametrize(
    "method,args",
    [
        ("node", (99,)),
        ("text", (99,)),
        ("children", (5,)),
        ("parent", (2,)),
        ("position", (7,)),
        ("is_element", (3,)),
        ("attribute", (9, "", "a")),
        ("subtree_bytes", (4,)),
        ("qname", (1,)),
        ("child_count", (1,)),
        ("element_children", (1,)),
    ],
)
def test_dead_or_out_of_range_ids(method, args):
    x = Xml(b"<a/>")
    with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
        getattr(x, method)(*args)


def test_id_conversion_errors():
    x = Xml(b"<a/>")
    with pytest.raises(OverflowError):
        x.node(-1)
    with pytest.raises(OverflowError):
        x.node(1 << 64)
    with pytest.raises(TypeError, match="id"):
        x.node("1")


def test_same_state():
    a = Xml(b"<a/>")
    b = Xml(b"<a/>")
    assert a.same_state(a)
    assert not a.same_state(b)
    with pytest.raises(TypeError, match="other"):
        a.same_state(b"<a/>")


# ---------------------------------------------------------------- bytes


def test_unedited_bytes_are_the_input():
    data = b"\xef\xbb\xbf<?xml version='1.0'?>\r\n<a  x='1'\r\n>&#65;<![CDATA[z]]></a  >\r\n"
    x = Xml(data)
    assert x.bytes() == data
    assert x.document_text() == '<?xml version="1.0" encoding="UTF-8"?>\n<a x="1">Az</a>\n'


def test_start_and_end_tag_kept_until_first_edit():
    x = Xml(b"<a><b></b></a>")
    assert x.bytes() == b"<a><b></b></a>"
    x.set_attribute(0, "", "k", "v")
    assert x.bytes() == b'<a k="v"><b/></a>'


def test_subtree_bytes_declares_bindings():
    x = Xml(b"<a><b/></a>")
    assert x.subtree_bytes(1) == b'<b xmlns=""/>'
    y = Xml(f'<w:r xmlns:w="{W}"><w:t xml:space="preserve">x</w:t></w:r>'.encode())
    assert (
        y.subtree_bytes(1) == f'<w:t xmlns="" xmlns:w="{W}" xml:space="preserve">x</w:t>'.encode()
    )
    # the cache is neither used nor changed
    assert y.bytes() == f'<w:r xmlns:w="{W}"><w:t xml:space="preserve">x</w:t></w:r>'.encode()


# ---------------------------------------------------------------- replace


def test_replace():
    x = Xml(b"<a><b/><c/></a>")
    x.set_attribute(0, "", "k", "v")
    assert x.revision == 1
    x.replace(b"<n>text</n>")
    assert x.revision == 2
    for old in (0, 1, 2):
        with pytest.raises(ReferenceError, match=STALE_NODE):
            x.node(old)
    assert x.root == 3
    assert x.document_children() == [3]
    assert x.children(3) == [4]
    assert x.bytes() == b"<n>text</n>"


def test_replace_keeps_declaration_and_numbering():
    x = Xml(b"<a/>")
    x.replace(b'<?xml version="1.0" standalone="yes"?><!--c--><b/>')
    assert x.document_children() == [1, 2]
    x.set_text(2, "t")
    assert x.bytes() == b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><!--c--><b>t</b>'


@pytest.mark.parametrize("data", [b"<a>", b"not xml", b"<a/><b/>"])
def test_replace_with_bad_data_changes_nothing(data):
    x = Xml(b"<a/>")
    with pytest.raises(ValueError):
        x.replace(data)
    assert x.revision == 0
    assert x.bytes() == b"<a/>"
    assert x.root == 0


def test_replace_requires_bytes():
    x = Xml(b"<a/>")
    with pytest.raises(TypeError, match="data"):
        x.replace(bytearray(b"<a/>"))


def test_replace_beyond_slot_limit_keeps_old_tree():
    big = b"<a>" + b"<b/>" * 599_999 + b"</a>"  # 600,000 slots
    x = Xml(big)
    with pytest.raises(ValueError, match="^XML exceeds the one-million allocated-node limit$"):
        x.replace(big)
    assert x.revision == 0
    assert x.child_count(0) == 599_999
    x.replace(b"<small/>")
    assert x.root == 600_000


# ---------------------------------------------------------------- invalidate


def test_invalidate():
    x = Xml(b"<a k='v'>t</a>")
    x.invalidate()
    assert x.revision == 1
    for call in (
        lambda: x.text(0),
        lambda: x.attribute(0, "", "k"),
        lambda: x.bytes(),
        lambda: x.set_text(1, "u"),
        lambda: x.root,
        lambda: x.element_ids(),
        lambda: x.insert_text(0, 0, "x"),
        lambda: x.replace(b"<b/>"),
        lambda: x.document_text(),
    ):
        with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
            call()
    x.invalidate()
    assert x.revision == 2


# ---------------------------------------------------------------- revision


def test_refused_edit_keeps_revision_and_cache():
    data = b"<a ><b/></a>"
    x = Xml(data)
    with pytest.raises(IndexError, match="^XML content index out of range$"):
        x.insert_text(0, 5, "x")
    assert x.revision == 0
    assert x.bytes() == data
    x.insert_text(0, 1, "x")
    assert x.revision == 1
    assert x.bytes() == b"<a><b/>x</a>"


# ---------------------------------------------------------------- threads


def test_concurrent_reading_and_editing():
    body = b"".join(b"<p n='%d'>text %d</p>" % (i, i) for i in range(2000))
    x = Xml(b"<doc>" + body + b"</doc>")
    paragraphs = x.element_children(0)
    rounds = 200

    def writer(step):
        for i in range(rounds):
            x.set_attribute(paragraphs[i % len(paragraphs)], "", "n", f"w{i}")
            x.insert_text(paragraphs[0], 0, "+")
            step()

    def reader(step):
        for _ in range(rounds):
            data = x.bytes()
            assert data.startswith(b"<doc>") and data.endswith(b"</doc>")
            Xml(data)  # every snapshot is well formed
            x.subtree_bytes(paragraphs[1])
            step()

    assert run_threads(writer, reader, reader) == []
    assert x.revision == 2 * rounds
    assert x.text(paragraphs[0]).startswith("+" * rounds)
    assert x.attribute(paragraphs[(rounds - 1) % len(paragraphs)], "", "n") == f"w{rounds - 1}"
