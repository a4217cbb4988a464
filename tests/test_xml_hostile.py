"""Hostile shapes of XML input: very long in-scope lists, many prefixes, many
attributes, deep nesting with declarations, names that look alike. These
check that resolution, refusals, edits and serialisation give the same
results on such input as on small documents (their speed is measured in
bench/bench_xml.py)."""

import json

import pytest

from helpers import XML_NS
from quorvel._core import Xml

BASE = [["", ""], ["xml", XML_NS]]
N = 20_000


def node(x, id):
    return json.loads(x.node(id))


def declarations(count, prefix="p", uri="u"):
    return " ".join(f'xmlns:{prefix}{i}="{uri}{i}"' for i in range(count))


def serialised(x):
    """The tree written out (an edit drops the cached input bytes)."""
    x.set_attribute(x.root, "", "edited", "1")
    x.remove_attribute(x.root, "", "edited")
    return x.bytes()


@pytest.fixture(scope="module")
def prefixes():
    """One element declaring N prefixes, each used by one child element and
    its attribute."""
    children = "".join(f'<p{i}:e p{i}:a="{i}"/>' for i in range(N))
    return Xml(f"<r {declarations(N)}>{children}</r>".encode())


def test_many_declarations_keep_source_order(prefixes):
    listed = node(prefixes, prefixes.root)["namespaces"]
    assert listed == BASE + [[f"p{i}", f"u{i}"] for i in range(N)]


def test_each_of_many_prefixes_resolves(prefixes):
    children = prefixes.element_children(prefixes.root)
    assert len(children) == N
    for i, child in enumerate(children):
        assert prefixes.qname(child) == (f"u{i}", "e")
        assert prefixes.attribute(child, f"u{i}", "a") == str(i)
    # The full description of a few (each lists all N bindings).
    for i in (0, 1, N // 2, N - 1):
        described = node(prefixes, children[i])
        assert described["prefix"] == f"p{i}"
        assert described["attributes"] == [[f"u{i}", "a", str(i)]]
        assert described["attribute_prefixes"] == [f"p{i}"]


def test_many_declarations_round_trip(prefixes):
    data = serialised(prefixes)
    again = Xml(data)
    assert node(again, again.root)["namespaces"] == node(prefixes, prefixes.root)["namespaces"]
    # Children share the document element's list: nothing is redeclared.
    assert data.count(b"xmlns:") == N
    assert serialised(again) == data


def test_child_overrides_one_prefix_of_a_long_list():
    data = (
        f'<r {declarations(N)} xmlns="urn:d"><c xmlns:p7="urn:other" xmlns:extra="urn:x">'
        f"<p7:g/><p8:g/><g/></c></r>"
    ).encode()
    x = Xml(data)
    (child,) = x.element_children(x.root)
    listed = node(x, child)["namespaces"]
    expected = (
        BASE[:1] + BASE[1:] + [[f"p{i}", "urn:other" if i == 7 else f"u{i}"] for i in range(N)]
    )
    expected[0] = ["", "urn:d"]
    expected.append(["extra", "urn:x"])
    assert listed == expected
    g7, g8, g = x.element_children(child)
    assert x.qname(g7) == ("urn:other", "g")
    assert x.qname(g8) == ("u8", "g")
    assert x.qname(g) == ("urn:d", "g")
    assert node(x, g7)["namespaces"] == expected
    out = serialised(x)
    assert b'<c xmlns:p7="urn:other" xmlns:extra="urn:x">' in out
    assert b"<p7:g/><p8:g/><g/>" in out


def test_redeclaring_unchanged_bindings_shares_the_list():
    # Many children repeat declarations the document element already made.
    children = "".join(
        f'<c xmlns:p{1 + i % (N - 1)}="u{1 + i % (N - 1)}" xmlns:p0="u0"/>' for i in range(3 * N)
    )
    x = Xml(f"<r {declarations(N)}>{children}</r>".encode())
    top = node(x, x.root)["namespaces"]
    kids = x.element_children(x.root)
    for child in kids[:: N // 7]:
        assert node(x, child)["namespaces"] == top
    assert serialised(x).count(b"xmlns:") == N


def test_sibling_rebindings_each_declare_their_own():
    children = "".join(f'<c xmlns:p{i}="v{i}"><p{i}:d/></c>' for i in range(0, N, 97))
    x = Xml(f"<r {declarations(N)}>{children}</r>".encode())
    for k, child in enumerate(x.element_children(x.root)):
        i = 97 * k
        (inner,) = x.element_children(child)
        assert x.qname(inner) == (f"v{i}", "d")
        if k % 50 == 0:
            listed = node(x, child)["namespaces"]
            assert listed == BASE + [[f"p{j}", f"v{j}" if j == i else f"u{j}"] for j in range(N)]
    out = serialised(x)
    for i in range(0, N, 97):
        assert f'<c xmlns:p{i}="v{i}"><p{i}:d/></c>'.encode() in out


@pytest.mark.parametrize(
    "data, message",
    [
        # The same raw declaration twice, far apart in a long tag: the
        # attribute reader's message with both positions.
        (
            f'<r {declarations(N)} xmlns:p5="again"/>',
            f"position {len('r ' + declarations(N)) + 1}: duplicated attribute, previous declaration at position "
            f"{len('r ' + declarations(5)) + 1}",
        ),
        (f"<r {declarations(N)}><p{N}:e/></r>", f'Unbound XML prefix "p{N}"'),
        (
            f'<r {declarations(N)} xmlns:q="u3"><e p3:a="1" q:a="2"/></r>',
            "Duplicate expanded XML attribute",
        ),
        (f'<r {declarations(N)} xmlns:xmlns="u"/>', "Invalid reserved or empty namespace binding"),
        (f'<r {declarations(N)} xmlns:q=""/>', "Invalid reserved or empty namespace binding"),
    ],
)
def test_refusals_in_long_tags(data, message):
    with pytest.raises(ValueError) as caught:
        Xml(data.encode())
    assert str(caught.value) == message


def test_duplicate_declaration_position_in_short_tag():
    with pytest.raises(ValueError) as caught:
        Xml(b'<r xmlns:p="a" xmlns:p="b"/>')
    assert (
        str(caught.value) == "position 14: duplicated attribute, previous declaration at position 2"
    )


def test_many_attributes_and_late_duplicate():
    count = 5_000
    attributes = " ".join(f'a{i}="{i}"' for i in range(count))
    x = Xml(f"<r {attributes}/>".encode())
    assert node(x, x.root)["attributes"] == [["", f"a{i}", str(i)] for i in range(count)]
    tag = f'r {attributes} a{count - 1}="x"'
    with pytest.raises(ValueError) as caught:
        Xml(f"<{tag}/>".encode())
    earlier = " ".join(f'a{i}="{i}"' for i in range(count - 1))
    first = len(f"r {earlier} ")
    repeated = f'a{count - 1}="x"'
    assert str(caught.value) == (
        f"position {len(tag) - len(repeated)}: duplicated attribute, "
        f"previous declaration at position {first}"
    )


def test_deep_nesting_with_declarations_at_each_level():
    depth = 250
    opening = "".join(
        f'<d{k}:e xmlns:d{k}="urn:{k}" xmlns:p="urn:p{k}" p:a="{k}">' for k in range(depth)
    )
    closing = "".join(f"</d{k}:e>" for k in reversed(range(depth)))
    x = Xml((opening + "t" + closing).encode())
    ids = x.element_ids()
    assert len(ids) == depth
    deepest = node(x, ids[-1])
    assert deepest["namespaces"] == BASE + [["d0", "urn:0"], ["p", f"urn:p{depth - 1}"]] + [
        [f"d{k}", f"urn:{k}"] for k in range(1, depth)
    ]
    assert deepest["attributes"] == [[f"urn:p{depth - 1}", "a", str(depth - 1)]]
    # Each level's declarations come out in the order of its list: the
    # rebound p stays where the first level put it, the new prefix follows.
    written = '<d0:e xmlns:d0="urn:0" xmlns:p="urn:p0" p:a="0">' + "".join(
        f'<d{k}:e xmlns:p="urn:p{k}" xmlns:d{k}="urn:{k}" p:a="{k}">' for k in range(1, depth)
    )
    assert serialised(x) == (written + "t" + closing).encode()


def test_names_alike_at_both_ends_stay_apart():
    # Qualified names sharing their first and last eight bytes and length.
    count = 3_000
    prefixes = [f"prefixAA{i:06d}" for i in range(count)]
    decl = " ".join(f'xmlns:{p}="urn:{i}"' for i, p in enumerate(prefixes))
    children = "".join(f'<{p}:elementZZ {p}:attrZZZZ="{i}"/>' for i, p in enumerate(prefixes))
    x = Xml(f"<r {decl}>{children}</r>".encode())
    for i, child in enumerate(x.element_children(x.root)):
        assert x.qname(child) == (f"urn:{i}", "elementZZ")
        assert x.attribute(child, f"urn:{i}", "attrZZZZ") == str(i)


def test_character_reference_runs():
    count = 100_000
    x = Xml(("<r>" + "&#65;&#x1F600;&amp;" * count + "</r>").encode())
    assert x.text(x.root) == "A\U0001f600&" * count


@pytest.fixture
def wide():
    """A document element declaring ns, ns1 ... ns{N-1}, with children that
    rebind ns."""
    decl = " ".join(f'xmlns:ns{i or ""}="u{i}"' for i in range(N))
    children = "".join(f'<c xmlns:ns="v{i}"><d/></c>' for i in range(5))
    return Xml(f"<r {decl}>{children}</r>".encode())


def test_declare_namespace_reaches_every_element_of_a_long_list(wide):
    wide.declare_namespace(wide.root, "fresh", "urn:fresh")
    for id in wide.element_ids():
        listed = node(wide, id)["namespaces"]
        assert listed[-1] == ["fresh", "urn:fresh"]
        assert len(listed) == 2 + N + 1
    out = serialised(wide)
    assert out.count(b'xmlns:fresh="urn:fresh"') == 1


def test_ensure_namespace_skips_every_taken_candidate(wide):
    child = wide.element_children(wide.root)[0]
    assert wide.set_attribute_ns(child, "urn:new", "a", "1", "") == f"ns{N}"
    assert node(wide, wide.root)["namespaces"][-1] == [f"ns{N}", "urn:new"]
    assert wide.attribute(child, "urn:new", "a") == "1"
    # Asked again, the same prefix is found and nothing is declared.
    before = node(wide, wide.root)["namespaces"]
    assert wide.set_attribute_ns(child, "urn:new", "b", "2", "other") == f"ns{N}"
    assert node(wide, wide.root)["namespaces"] == before


def test_rename_into_a_fresh_prefix_under_a_long_list(wide):
    child = wide.element_children(wide.root)[1]
    (inner,) = wide.element_children(child)
    wide.rename(child, "urn:r", "e", "rp")
    assert node(wide, child)["namespaces"][-1] == ["rp", "urn:r"]
    assert node(wide, inner)["namespaces"][-1] == ["rp", "urn:r"]
    with pytest.raises(ValueError) as caught:
        wide.rename(child, "urn:other", "e", "ns5")
    assert (
        str(caught.value)
        == "Namespace binding already exists; use a fresh prefix or explicit declare_namespace"
    )


def test_copy_between_trees_with_long_lists_in_other_orders(wide):
    # The destination binds the same prefixes in reverse order, and some to
    # other URIs: the copies keep their own bindings and gain the rest.
    count = 2_000
    decl = " ".join(
        f'xmlns:ns{i or ""}="{"u" if i % 2 else "w"}{i}"' for i in reversed(range(count))
    )
    target = Xml(f'<t {decl} xmlns:only="urn:only"><s/></t>'.encode())
    (slot,) = target.element_children(target.root)
    source_child = wide.element_children(wide.root)[2]
    copy = wide.copy_to(source_child, target, slot, 0)
    own = node(wide, source_child)["namespaces"]
    assert node(target, copy)["namespaces"] == own + [["only", "urn:only"]]
    text = target.bytes()
    again = Xml(text)
    assert {id: dict(map(tuple, node(again, id)["namespaces"])) for id in again.element_ids()} == {
        id: dict(map(tuple, node(target, id)["namespaces"])) for id in target.element_ids()
    }
    assert again.qname(again.element_children(again.element_children(again.root)[0])[0]) == (
        "",
        "c",
    )


def test_insert_xml_under_a_long_list(wide):
    child = wide.element_children(wide.root)[3]
    (inserted,) = wide.insert_xml(child, 0, b'<ns:z ns5:a="1" xmlns:k="urn:k"/>')
    assert wide.qname(inserted) == ("v3", "z")
    assert node(wide, inserted)["attributes"] == [["u5", "a", "1"]]
    assert node(wide, inserted)["namespaces"] == node(wide, child)["namespaces"] + [["k", "urn:k"]]
