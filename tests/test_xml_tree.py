"""Tree structure through Xml: ids, slots, limits, insertion, removal, copy,
move and the shared namespace lists."""

import pytest

from helpers import STALE_NODE, W
from quorvel._core import Xml

SLOTS = "XML exceeds the one-million allocated-node limit"
DEPTH = "XML exceeds the depth limit of 256"
INDEX = "XML content index out of range"


def nested(depth, inner=b""):
    """A document with `depth` nested elements e, `inner` in the deepest."""
    return b"<e>" * depth + inner + b"</e>" * depth


def deepest(x):
    return x.element_ids()[-1]


# ---------------------------------------------------------------- ids


def test_removed_ids_stay_dead_and_are_never_reused():
    x = Xml(b"<a><b><c/>t</b><d/></a>")
    x.delete(1)
    for dead in (1, 2, 3):
        with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
            x.node(dead)
    assert x.insert_text(0, 0, "n") == 5  # the slot count, not a freed id
    assert x.children(0) == [5, 4]


def test_delete_document_element_and_top_level_comment():
    x = Xml(b"<!--c--><?p?><a/>")
    with pytest.raises(ValueError, match="^Cannot delete the document element$"):
        x.delete(2)
    x.delete(0)
    assert x.document_children() == [1, 2]
    assert x.position(2) == (None, 1)
    assert x.bytes() == b"<?p?><a/>"


def test_insert_kind_precedence():
    x = Xml(b"<a>t</a>")
    with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
        x.insert_text(7, 9, "x")  # dead parent wins over the index
    with pytest.raises(ValueError, match="^Only elements have child content$"):
        x.insert_text(1, 9, "x")  # a text parent wins over the index
    with pytest.raises(IndexError, match=f"^{INDEX}$"):
        x.insert_text(0, 2, "x")
    assert x.insert_text(0, 1, "x") == 2  # index equal to the count appends
    assert x.insert_text(0, 0, "y") == 3
    assert x.children(0) == [3, 1, 2]


# ---------------------------------------------------------------- slot limit


@pytest.fixture(scope="module")
def almost_full():
    # 999,999 slots: the document element and 999,998 empty children
    return b"<a>" + b"<b/>" * 999_998 + b"</a>"


def test_slot_limit_counts_dead_slots(almost_full):
    x = Xml(almost_full)
    x.delete(1)  # dead slots still count
    assert x.insert_text(0, 0, "last") == 999_999
    with pytest.raises(ValueError, match=f"^{SLOTS}$"):
        x.insert_comment(0, 0, "over")
    with pytest.raises(ValueError, match=f"^{SLOTS}$"):
        x.insert_xml(0, 0, b"<c/>")
    assert x.revision == 2


def test_fragment_beyond_slot_limit_takes_no_slot(almost_full):
    x = Xml(almost_full)
    with pytest.raises(ValueError, match=f"^{SLOTS}$"):
        x.insert_xml(2, 0, b"<c/>t")
    assert x.revision == 0
    assert x.insert_text(2, 0, "fits") == 999_999


def test_copy_of_three_nodes_at_999_998_slots():
    x = Xml(b"<a><s><c/>t</s></a>")  # 4 slots
    x.insert_xml(0, 0, b"<p/>" * 999_994)  # 999,998 slots
    revision = x.revision
    with pytest.raises(ValueError, match=f"^{SLOTS}$"):
        x.copy(1, 0, 0)
    with pytest.raises(ValueError, match=f"^{SLOTS}$"):
        Xml(b"<o><s><c/>t</s></o>").copy_to(1, x, 0, 0)
    assert x.revision == revision
    assert x.insert_text(0, 0, "fits") == 999_998


# ---------------------------------------------------------------- depth


def test_depth_limit_for_inserted_elements():
    x = Xml(nested(255))
    leaf = deepest(x)
    x.insert_xml(leaf, 0, b"<f>text</f>")  # depth 256
    with pytest.raises(ValueError, match=f"^{DEPTH}$"):
        x.insert_xml(leaf, 0, b"<f><g/></f>")  # depth 257
    deeper = x.element_children(leaf)[0]
    with pytest.raises(ValueError, match=f"^{DEPTH}$"):
        x.insert_xml(deeper, 0, b"<h/>")
    x.insert_xml(deeper, 0, b"only text")
    assert x.text(deeper) == "only texttext"


def test_depth_limit_for_copy_and_move():
    x = Xml(nested(254, b"<x><y/></x><z/>"))  # x and z at 255, y at 256
    ids = x.element_ids()
    x_id, z_id = ids[-3], ids[-1]
    with pytest.raises(ValueError, match=f"^{DEPTH}$"):
        x.copy(x_id, z_id, 0)
    with pytest.raises(ValueError, match=f"^{DEPTH}$"):
        x.move_node(x_id, z_id, 0)
    assert x.revision == 0
    x.move_node(z_id, x_id, 0)  # a single element at 256 fits


# ---------------------------------------------------------------- copy


def test_copy_within_tree():
    x = Xml(b"<r><a><b/>t</a></r>")
    new = x.copy(1, 0, 0)
    assert new == 4
    assert x.children(0) == [4, 1]
    assert x.children(4) == [5, 6]
    assert x.children(1) == [2, 3]
    assert x.bytes() == b"<r><a><b/>t</a><a><b/>t</a></r>"


def test_copy_into_own_subtree_copies_the_old_subtree():
    x = Xml(b"<r><a><b/></a></r>")
    x.copy(1, 2, 0)
    assert x.bytes() == b"<r><a><b><a><b/></a></b></a></r>"


def test_copy_keeps_source_binding_under_other_binding():
    src = Xml(f'<r xmlns:w="{W}"><w:p w:id="1"/></r>'.encode())
    dst = Xml(b'<d xmlns:w="urn:other"><w:q/></d>')
    new = src.copy_to(1, dst, 0, 1)
    assert dst.qname(new) == (W, "p")
    assert dst.attribute(new, W, "id") == "1"
    assert dst.bytes() == f'<d xmlns:w="urn:other"><w:q/><w:p xmlns:w="{W}" w:id="1"/></d>'.encode()
    assert src.revision == 0
    assert dst.revision == 1


def test_copy_to_gains_destination_bindings():
    src = Xml(b"<r><p/></r>")
    dst = Xml(f'<d xmlns:w="{W}"/>'.encode())
    new = src.copy_to(1, dst, 0, 0)
    assert ["w", W] in [list(b) for b in __import__("json").loads(dst.node(new))["namespaces"]]
    assert dst.bytes() == f'<d xmlns:w="{W}"><p/></d>'.encode()


def test_copy_to_same_tree_is_copy():
    x = Xml(b"<r><a/></r>")
    assert x.copy_to(1, x, 0, 1) == 2
    assert x.children(0) == [1, 2]


def test_copy_to_errors_leave_both_trees():
    src = Xml(b"<r><a/></r>")
    dst = Xml(b"<d>t</d>")
    with pytest.raises(ValueError, match="^Only elements have child content$"):
        src.copy_to(1, dst, 1, 0)
    with pytest.raises(IndexError, match=f"^{INDEX}$"):
        src.copy_to(1, dst, 0, 2)
    with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
        src.copy_to(9, dst, 0, 0)
    with pytest.raises(TypeError, match="destination"):
        src.copy_to(1, b"<d/>", 0, 0)
    assert (src.revision, dst.revision) == (0, 0)


def test_copy_to_invalidated_source():
    src = Xml(b"<r><a/></r>")
    dst = Xml(b"<d/>")
    src.invalidate()
    with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
        src.copy_to(1, dst, 0, 0)


# ---------------------------------------------------------------- move


@pytest.mark.parametrize(
    "node,index,order",
    [(1, 2, [2, 1, 3]), (1, 3, [2, 3, 1]), (2, 1, [1, 2, 3]), (2, 2, [1, 2, 3]), (3, 0, [3, 1, 2])],
)
def test_move_positions(node, index, order):
    x = Xml(b"<p><a/><b/><c/></p>")
    x.move_node(node, 0, index)
    assert x.children(0) == order
    assert x.revision == 1


def test_move_errors():
    x = Xml(b"<p><a><b/></a><c/></p>")
    with pytest.raises(IndexError, match=f"^{INDEX}$"):
        x.move_node(1, 0, 3)
    for node, parent in ((1, 2), (1, 1), (0, 3)):
        with pytest.raises(ValueError, match="^Cannot move a node into itself or its descendant$"):
            x.move_node(node, parent, 0)
    with pytest.raises(ReferenceError, match=f"^{STALE_NODE}$"):
        x.move_node(9, 0, 0)
    with pytest.raises(ValueError, match="^Cross-part movement is not supported$"):
        x.move_to(3, Xml(b"<o/>"), 0, 0)
    assert x.revision == 0
    x.move_to(3, x, 1, 0)
    assert x.bytes() == b"<p><a><c/><b/></a></p>"


def test_move_top_level_comment_into_element_and_bindings_follow():
    x = Xml(f'<!--c--><r xmlns:w="{W}"><w:a/><b xmlns:w="urn:x"><w:c/></b></r>'.encode())
    x.move_node(0, 2, 0)
    assert x.document_children() == [1]
    # w:c keeps its namespace when it moves out of b
    x.move_node(4, 1, 0)
    assert x.qname(4) == ("urn:x", "c")
    assert (
        x.bytes()
        == f'<r xmlns:w="{W}"><w:c xmlns:w="urn:x"/><w:a><!--c--></w:a><b xmlns:w="urn:x"/></r>'.encode()
    )


# ---------------------------------------------------------------- shared lists


def test_many_elements_under_many_declarations():
    declarations = "".join(
        f' xmlns:p{i}="http://example.com/namespaces/number/{i:04d}/long/enough"' for i in range(35)
    )
    body = b"<p0:x/>" * 300_000
    data = f"<root{declarations}>".encode() + body + b"</root>"
    x = Xml(data)
    assert x.child_count(0) == 300_000
    x.declare_namespace(0, "extra", "urn:extra")
    last = x.children(0)[-1]
    assert x.node(last).count('"extra"') == 1
    out = x.bytes()
    assert out.count(b"urn:extra") == 1
    assert Xml(out).child_count(0) == 300_000


def test_namespace_context_limit_for_edits():
    # 64 children each with a distinct list; a 1 MiB URI declared on the
    # root would reach every one of them: 65 distinct lists over 64 MiB.
    children = "".join(f'<c xmlns:q{i}="u"/>' for i in range(64))
    x = Xml(f"<r>{children}</r>".encode())
    uri = "x" * 1_040_000
    with pytest.raises(ValueError, match="^XML exceeds the 64 MiB namespace-context limit$"):
        x.declare_namespace(0, "big", uri)
    assert x.revision == 0
    assert '"big"' not in x.node(1)
    with pytest.raises(ValueError, match="^XML exceeds the 64 MiB namespace-context limit$"):
        x.set_attribute_ns(5, uri, "a", "v", "big")
    assert x.revision == 0
    fewer = Xml(("<r>" + "".join(f'<c xmlns:q{i}="u"/>' for i in range(60)) + "</r>").encode())
    fewer.declare_namespace(0, "big", uri)
    assert fewer.revision == 1
