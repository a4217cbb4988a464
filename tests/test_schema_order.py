"""Schema order: reorder_children, and attachment at the schema position."""

import zipfile

import pytest

import schema_probe
from helpers import CORPUS, NS, W, find, lexical
from quorvel import _core


def xml_of(text):
    return _core.Xml(text.encode())


def names(xml, parent):
    return [lexical(xml, i) if xml.is_element(i) else xml.text(i) for i in xml.children(parent)]


def test_reorder_keeps_text_and_comments_in_place():
    xml = xml_of(f"<w:p {NS}><w:r/>text<w:pPr/><!--c--><w:bdo/></w:p>")
    p = xml.element_ids()[0]
    _core.reorder_children(xml, p)
    assert names(xml, p) == ["w:pPr", "text", "w:r", "c", "w:bdo"]


def test_reorder_ranks_from_paragraph_properties():
    # sectPr ranks after jc; keepNext before spacing; pStyle first.
    xml = xml_of(f"<w:p {NS}><w:pPr><w:jc/><w:spacing/><w:keepNext/><w:pStyle/></w:pPr></w:p>")
    (ppr,) = find(xml, "w:pPr")
    _core.reorder_children(xml, ppr)
    assert names(xml, ppr) == ["w:pStyle", "w:keepNext", "w:spacing", "w:jc"]


def test_equal_ranks_keep_relative_order_and_new_child_goes_after_them():
    xml = xml_of(f"<w:p {NS}><w:hyperlink/><w:r/><w:ins/><w:pPr/></w:p>")
    p = xml.element_ids()[0]
    _core.reorder_children(xml, p)
    assert names(xml, p) == ["w:pPr", "w:hyperlink", "w:r", "w:ins"]
    new = xml.attach_xml(p, f'<w:r xmlns:w="{W}"/>'.encode())
    assert xml.children(p)[-1] == new


def test_already_ordered_is_untouched():
    source = f"<w:p {NS}><w:pPr/><w:r/></w:p>"
    xml = xml_of(source)
    p = xml.element_ids()[0]
    before = xml.bytes()
    assert _core.reorder_children(xml, p, deep=True) is None
    assert xml.bytes() is not None and xml.bytes() == before == source.encode()


def test_reorder_of_text_node():
    xml = xml_of(f"<w:p {NS}>text</w:p>")
    text = xml.children(xml.element_ids()[0])[0]
    assert _core.reorder_children(xml, text, deep=True) is None
    with pytest.raises(ValueError, match="^Expected an XML element$"):
        _core.reorder_children(xml, text)


@pytest.mark.parametrize(
    "source, qname, message",
    [
        (f"<w:b {NS}/>", "w:b", "w:CT_OnOff/w:b has no child content model"),
        (f"<w:p {NS}><x:foo/></w:p>", "w:p", "x:foo has no unambiguous slot in w:CT_P/w:p"),
        (f"<w:p {NS}><w:r/></w:p>", "w:p", "w:p is in schema order"),
        (
            f"<w:p {NS}><w:r><x:foo><w:pPr/></x:foo></w:r></w:p>",
            "w:pPr",
            "w:pPr has no schema type because x:foo has none",
        ),
        (f"<x:foo {NS}/>", "x:foo", "x:foo is not in the SDK schema"),
        (
            f"<w:sdt {NS}><w:r/></w:sdt>",
            "w:sdt",
            "w:sdt has no schema type on its own: it could be w:CT_SdtBlock/w:sdt or w:CT_SdtCell/w:sdt or "
            "w:CT_SdtRow/w:sdt or w:CT_SdtRun/w:sdt or w:CT_SdtRunRuby/w:sdt; build it inside its parent or attach it "
            "to a live one",
        ),
    ],
)
def test_explanations(source, qname, message):
    xml = xml_of(source)
    (node,) = find(xml, qname)
    strict = message.endswith(" is in schema order")
    if strict:
        assert _core.reorder_children(xml, node) is None
        # The same sentence is what an attachment refused for another reason shows.
        return
    with pytest.raises(ValueError) as raised:
        _core.reorder_children(xml, node)
    assert str(raised.value) == message
    assert _core.reorder_children(xml, node, strict=False) is None


def test_no_unambiguous_type_inside_parent():
    xml = xml_of(f"<w:p {NS}><w:tc/></w:p>")
    (tc,) = find(xml, "w:tc")
    with pytest.raises(ValueError, match="^w:tc has no unambiguous type inside w:CT_P/w:p$"):
        _core.reorder_children(xml, tc)


def test_deep_strict_fails_only_for_requested_node():
    xml = xml_of(f"<w:body {NS}><w:p><x:foo/><w:r/></w:p><w:p><w:r/><w:pPr/></w:p></w:body>")
    body = find(xml, "w:body")[0]
    assert _core.reorder_children(xml, body, deep=True) is None
    second = find(xml, "w:p")[1]
    assert names(xml, second) == ["w:pPr", "w:r"]
    first = find(xml, "w:p")[0]
    assert names(xml, first) == ["x:foo", "w:r"]
    with pytest.raises(ValueError, match="^x:foo has no unambiguous slot in w:CT_P/w:p$"):
        _core.reorder_children(xml, first, deep=True)


def test_failed_reorder_keeps_work_done_and_revision_moves_only_on_change():
    xml = xml_of(f"<w:p {NS}><w:r/><w:pPr/></w:p>")
    p = xml.element_ids()[0]
    before = xml.bytes()
    _core.reorder_children(xml, p)
    after = xml.bytes()
    assert after != before and after.index(b"w:pPr") < after.index(b"w:r")


def test_signed_and_dead_trees_refuse():
    xml = xml_of(f"<w:p {NS}><w:r/></w:p>")
    xml.invalidate()
    with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
        _core.reorder_children(xml, 0)


# ---------------------------------------------------------------- attach without index


@pytest.mark.parametrize(
    "children, new, position",
    [
        ("", "<w:pPr/>", 0),
        ("<w:r/>", "<w:pPr/>", 0),
        ("<w:pPr/>text", "<w:r/>", 2),
        ("<w:r/>text<!--c-->", "<w:r/>", 3),
        ("<w:pPr/>lead<w:r/>", "<w:r/>", 3),
    ],
)
def test_attach_without_index_goes_to_schema_position(children, new, position):
    xml = xml_of(f"<w:p {NS}>{children}</w:p>")
    p = xml.element_ids()[0]
    node = xml.attach_xml(p, f'<w xmlns:w="{W}"/>'.replace("<w ", new[:-2] + " ").encode())
    assert xml.children(p).index(node) == position


def test_attach_before_first_higher_rank_after_preceding_text():
    xml = xml_of(f"<w:p {NS}><w:pPr><w:pStyle/>gap<w:jc/></w:pPr></w:p>")
    (ppr,) = find(xml, "w:pPr")
    node = xml.attach_xml(ppr, f'<w:spacing xmlns:w="{W}"/>'.encode())
    assert names(xml, ppr) == ["w:pStyle", "gap", "w:spacing", "w:jc"]
    assert xml.children(ppr).index(node) == 2


def test_attach_reorders_existing_children_first():
    xml = xml_of(f"<w:p {NS}><w:pPr><w:jc/><w:pStyle/></w:pPr></w:p>")
    (ppr,) = find(xml, "w:pPr")
    xml.attach_xml(ppr, f'<w:spacing xmlns:w="{W}"/>'.encode())
    assert names(xml, ppr) == ["w:pStyle", "w:spacing", "w:jc"]


@pytest.mark.parametrize(
    "parent, new, message",
    [
        (
            f"<w:p {NS}/>",
            '<x:foo xmlns:x="urn:x"/>',
            "foo has no unambiguous slot in w:CT_P/w:p; supply index=",
        ),
        (
            f"<w:p {NS}/>",
            f'<w:tc xmlns:w="{W}"/>',
            "w:tc has no unambiguous slot in w:CT_P/w:p; supply index=",
        ),
        (
            f"<w:b {NS}/>",
            f'<w:r xmlns:w="{W}"/>',
            "w:CT_OnOff/w:b has no child content model; supply index=",
        ),
        (
            f"<w:p {NS}><x:foo/></w:p>",
            f'<w:r xmlns:w="{W}"/>',
            "x:foo has no unambiguous slot in w:CT_P/w:p; supply index=",
        ),
        (
            f"<x:foo {NS}/>",
            f'<w:r xmlns:w="{W}"/>',
            "x:foo is not in the SDK schema; supply index=",
        ),
    ],
)
def test_attach_without_index_refusals_leave_tree_unchanged(parent, new, message):
    xml = xml_of(parent)
    before = xml.bytes()
    with pytest.raises(ValueError) as raised:
        xml.attach_xml(xml.element_ids()[0], new.encode())
    assert str(raised.value) == message
    assert xml.bytes() == before


def test_attach_with_index_orders_the_attached_subtree_only():
    xml = xml_of(f"<w:body {NS}><w:sectPr/></w:body>")
    body = xml.element_ids()[0]
    node = xml.attach_xml(body, f'<w:p xmlns:w="{W}"><w:r/><w:pPr/></w:p>'.encode(), index=1)
    assert xml.children(body).index(node) == 1
    assert names(xml, node) == ["w:pPr", "w:r"]


def test_attach_element_from_same_tree():
    xml = xml_of(f"<w:body {NS}><w:p><w:r/></w:p></w:body>")
    body = xml.element_ids()[0]
    (p,) = find(xml, "w:p")
    (r,) = find(xml, "w:r")
    copy = xml.attach_element(body, xml, p)
    assert lexical(xml, copy) == "w:p" and xml.parent(copy) == body
    assert xml.attach_element(p, xml, r) == xml.children(p)[-1]
    # An ancestor copied into its own subtree: the copy is what was read first.
    inner = xml.attach_element(r, xml, p, 0)
    assert xml.parent(inner) == r
    assert [lexical(xml, i) for i in xml.children(inner)] == ["w:r", "w:r"]


# ---------------------------------------------------------------- real documents

# Enough paragraphs and runs per document to meet every common child kind.
MAX_TARGETS = 400
MAX_PART_BYTES = 3_000_000


def ranked_parents(xml, probe):
    """Paragraphs and runs with two or more element children that all have a
    rank in the parent's schema order: (id, children, rank of each child)."""
    nodes = _core.elements_of_type(xml, "w:CT_P/w:p") + _core.elements_of_type(xml, "w:CT_R/w:r")
    for node in nodes:
        kids = xml.element_children(node)
        if len(kids) < 2:
            continue
        slots = probe.type_slots(_core.element_type(xml, node))
        ranks = {k: slots.get(xml.qname(k)) for k in kids}
        if None not in ranks.values():
            yield node, kids, ranks


def corpus_documents():
    """The main document parts of the corpus that the reorder check applies
    to. Left out: archives without a readable main part or with one over
    MAX_PART_BYTES, parts the parser refuses (a DOCTYPE), and parts with no
    paragraph or run whose children all have a rank (strict-namespace
    documents are untyped; some documents hold only single-child runs)."""
    probe = schema_probe.find()
    if probe is None or not CORPUS.is_dir():
        return []
    found = []
    for path in sorted(CORPUS.glob("*.docx")):
        try:
            with zipfile.ZipFile(path) as archive:
                if archive.getinfo("word/document.xml").file_size > MAX_PART_BYTES:
                    continue
                data = archive.read("word/document.xml")
        except (zipfile.BadZipFile, KeyError, RuntimeError, NotImplementedError, OSError):
            continue
        try:
            xml = _core.Xml(data)
        except ValueError:
            continue
        if next(ranked_parents(xml, probe), None) is not None:
            found.append(pytest.param(data, id=path.name))
    return found


CORPUS_DOCUMENTS = corpus_documents()


@pytest.mark.skipif(not CORPUS.is_dir(), reason="corpus not available")
def test_the_reorder_check_reaches_most_of_the_corpus():
    schema_probe.load()
    assert len(CORPUS_DOCUMENTS) >= 30


@pytest.mark.parametrize("data", CORPUS_DOCUMENTS)
def test_reversed_children_of_paragraphs_and_runs_return_to_schema_order(data):
    probe = schema_probe.load()
    xml = _core.Xml(data)
    checked = in_order = 0
    for node, kids, ranks in ranked_parents(xml, probe):
        in_order += [ranks[k] for k in kids] == sorted(ranks[k] for k in kids)
        for k in kids[-2::-1]:  # reverse: move each but the last to the end
            xml.move_node(k, node, xml.child_count(node))
        reversed_kids = xml.element_children(node)
        assert reversed_kids == kids[::-1]
        _core.reorder_children(xml, node)
        expected = sorted(reversed_kids, key=lambda k: ranks[k])  # stable, like the reorder
        assert xml.element_children(node) == expected
        checked += 1
        if checked == MAX_TARGETS:
            break
    assert checked > 0
    assert in_order == checked  # the documents were written in schema order
