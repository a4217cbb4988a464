"""Memory for in-scope namespaces follows the declarations in the input:
elements that change a few pairs of a long inherited list keep only their
changes, while every reader (node descriptions, name resolution, the
serialiser, edits) still sees each element's complete list."""

import json
import string
import subprocess
import sys
from pathlib import Path

from quorvel._core import Xml

XML_NS = "http://www.w3.org/XML/1998/namespace"
BASE = [["", ""], ["xml", XML_NS]]
WIDE = 60  # more bindings than a list that is scanned


def short_name(i):
    """a, b, ..., z, aa, ab, ...: prefixes of two to three letters."""
    out = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        out = string.ascii_lowercase[r] + out
    return out


REBINDING = """
import resource, string, sys
sys.path.insert(0, sys.argv[1])
from test_xml_memory import short_name
from quorvel._core import Xml
prefixes = [short_name(i) for i in range(5000)]
root = "<r " + " ".join(f'xmlns:{p}="u"' for p in prefixes) + ">"
kids = "".join(f'<{prefixes[i % 5000]}:c xmlns:{prefixes[i % 5000]}="v"/>' for i in range(3000))
data = (root + kids + "</r>").encode()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
x = Xml(data)
kids = x.element_children(x.root)
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(len(data), len(kids), x.qname(kids[1234]), grown, sep="|")
"""


def test_rebinding_children_of_a_long_list_parse_in_little_memory():
    # 5,000 bindings on the document element and 3,000 children that each
    # rebind one of them: a copy of the list per child would take over a
    # gigabyte.
    tests = str(Path(__file__).parent)
    result = subprocess.run(
        [sys.executable, "-P", "-c", REBINDING, tests], capture_output=True, text=True, check=True
    )
    size, children, qname, grown = result.stdout.strip().split("|")
    assert 100_000 < int(size) < 140_000
    assert int(children) == 3000
    assert qname == "('v', 'c')"
    assert int(grown) < 100 * 1024  # KiB


def declarations(bindings):
    return " ".join(f'xmlns:{p}="{u}"' if p else f'xmlns="{u}"' for p, u in bindings)


def bound(parent, changes):
    """The in-scope list after `changes`: a bound prefix keeps its place."""
    out = [list(pair) for pair in parent]
    for prefix, uri in changes:
        for pair in out:
            if pair[0] == prefix:
                pair[1] = uri
                break
        else:
            out.append([prefix, uri])
    return out


ROOT = [(f"p{i}", f"u{i}") for i in range(WIDE)]
# Each level changes a few pairs of its parent's list: a rebinding, a new
# prefix, a prefix the level above added, the default namespace.
LEVELS = [
    [("p1", "urn:a"), ("q1", "urn:q1")],
    [("p2", "urn:b"), ("p1", "urn:c"), ("q2", "urn:q2")],
    [("q1", "urn:d"), ("", "urn:default")],
    [("p1", "u1")],  # back to the root's binding
]


def chain_document():
    text = f"<r {declarations(ROOT)}>"
    for depth, changes in enumerate(LEVELS):
        text += f'<q1:e{depth} {declarations(changes)} p1:a="{depth}">' if depth else ""
        if not depth:
            text += f'<p1:e0 {declarations(changes)} p1:a="0">'
    text += "<p1:leaf/><leaf/>" + "".join(
        f"</{'q1' if d else 'p1'}:e{d}>" for d in reversed(range(len(LEVELS)))
    )
    return (text + "</r>").encode()


def expected_lists():
    lists = [BASE + [list(p) for p in ROOT]]
    for changes in LEVELS:
        lists.append(bound(lists[-1], changes))
    return lists


def chain(x, levels=None):
    ids = [x.root]
    for _ in range(len(LEVELS) if levels is None else levels):
        ids.append(x.element_children(ids[-1])[0])
    return ids


def test_lists_built_on_long_lists_read_complete_at_every_depth():
    x = Xml(chain_document())
    lists = expected_lists()
    for id, listed in zip(chain(x), lists, strict=True):
        assert json.loads(x.node(id))["namespaces"] == listed
    ids = chain(x)
    assert x.qname(ids[1]) == ("urn:a", "e0")
    assert x.qname(ids[2]) == ("urn:q1", "e1")
    assert x.qname(ids[3]) == ("urn:d", "e2")
    assert x.qname(ids[4]) == ("urn:d", "e3")
    assert [
        x.attribute(ids[d + 1], uri, "a") for d, uri in enumerate(["urn:a", "urn:c", "urn:c", "u1"])
    ] == [
        "0",
        "1",
        "2",
        "3",
    ]
    leaf, plain = x.element_children(ids[-1])
    assert x.qname(leaf) == ("u1", "leaf")
    assert x.qname(plain) == ("urn:default", "leaf")
    assert json.loads(x.node(leaf))["namespaces"] == lists[-1]


def serialised(x):
    x.set_attribute(x.root, "", "edited", "1")
    x.remove_attribute(x.root, "", "edited")
    return x.bytes()


# The serialiser writes an element's declarations in the order of its list.
WRITTEN_LEVELS = [
    b'<p1:e0 xmlns:p1="urn:a" xmlns:q1="urn:q1" p1:a="0">',
    b'<q1:e1 xmlns:p1="urn:c" xmlns:p2="urn:b" xmlns:q2="urn:q2" p1:a="1">',
    b'<q1:e2 xmlns="urn:default" xmlns:q1="urn:d" p1:a="2">',
    b'<q1:e3 xmlns:p1="u1" p1:a="3"><p1:leaf/><leaf/></q1:e3></q1:e2></q1:e1></p1:e0></r>',
]


def test_serialiser_declares_exactly_each_levels_changes():
    data = chain_document()
    x = Xml(data)
    out = serialised(x)
    assert out == data[: data.index(b"<p1:e0")] + b"".join(WRITTEN_LEVELS)
    # The subtree of a deep element declares its complete list against the
    # base bindings.
    deep = chain(x)[3]
    written = x.subtree_bytes(deep)
    again = Xml(written)
    assert json.loads(again.node(again.root))["namespaces"] == expected_lists()[3]


def test_edits_over_lists_built_on_long_lists():
    x = Xml(chain_document())
    ids = chain(x)
    # Removing a middle level drops its lists; the rest keep theirs.
    x.delete(ids[3])
    assert json.loads(x.node(ids[2]))["namespaces"] == expected_lists()[2]
    assert x.element_children(ids[2]) == []
    # A binding declared at the top reaches every list below that lacks it.
    x.declare_namespace(x.root, "late", "urn:late")
    lists = [bound(listed, [("late", "urn:late")]) for listed in expected_lists()[:3]]
    for id, listed in zip(ids[:3], lists, strict=True):
        assert json.loads(x.node(id))["namespaces"] == listed
    out = serialised(x)
    assert out.count(b'xmlns:late="urn:late"') == 1
    # Parsed again, the binding stands on the document element, before what
    # the levels below add.
    again = Xml(out)
    lists = [lists[0], bound(lists[0], LEVELS[0])]
    lists.append(bound(lists[1], LEVELS[1]))
    for id, listed in zip(chain(again, 2), lists, strict=True):
        assert json.loads(again.node(id))["namespaces"] == listed


def test_siblings_with_equal_changes_share_one_list_and_both_declare_it():
    children = '<c xmlns:p3="urn:x"/>' * 3 + '<c xmlns:p3="urn:y"/>'
    data = f"<r {declarations(ROOT)}>{children}</r>".encode()
    x = Xml(data)
    kids = x.element_children(x.root)
    lists = [json.loads(x.node(k))["namespaces"] for k in kids]
    assert (
        lists[0] == lists[1] == lists[2] == bound(BASE + [list(p) for p in ROOT], [("p3", "urn:x")])
    )
    assert lists[3][5] == ["p3", "urn:y"]
    assert serialised(x) == data
    assert serialised(x).count(b"xmlns:p3=") == 1 + 4
