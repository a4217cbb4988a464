"""Tracked revisions: listing and describing them, the checks that refuse
what cannot be applied safely, and accepting or rejecting one revision or a
whole story."""

import re

import pytest

from helpers import CORPUS
from quorvel._core import (
    NativeStory,
    Xml,
    revision_apply,
    revision_ids,
    revision_info,
    revision_properties,
    revisions_apply,
)
from text_helpers import W, body, ids, para, run

MARK = 'w:id="{}" w:author="Ann" w:date="2024-01-01T00:00:00Z"'


def ins(inner="", n=90):
    return f"<w:ins {MARK.format(n)}>{inner}</w:ins>"


def dele(inner="", n=91):
    return f"<w:del {MARK.format(n)}>{inner}</w:del>"


def gone(text, instr=""):
    """A deleted run."""
    extra = f'<w:delInstrText xml:space="preserve">{instr}</w:delInstrText>' if instr else ""
    return f'<w:r><w:delText xml:space="preserve">{text}</w:delText>{extra}</w:r>'


def marked(kind, inner, props=""):
    """A paragraph whose mark is tracked as inserted or deleted."""
    mark = ins(n=80) if kind == "ins" else dele(n=81)
    return f"<w:p><w:pPr>{props}<w:rPr>{mark}</w:rPr></w:pPr>{inner}</w:p>"


def rpr_change(new, old):
    return f"<w:rPr>{new}<w:rPrChange {MARK.format(70)}><w:rPr>{old}</w:rPr></w:rPrChange></w:rPr>"


def ppr_change(new, old, tail=""):
    return f"<w:pPr>{new}{tail}<w:pPrChange {MARK.format(71)}><w:pPr>{old}</w:pPr></w:pPrChange></w:pPr>"


def doc(inner):
    xml = Xml(body(inner))
    return xml, NativeStory(xml, 0)


def views(xml):
    return NativeStory(xml, 0, "current").text, NativeStory(xml, 0, "original").text


def xml_text(xml):
    return xml.bytes().decode()


JC = '<w:jc w:val="left"/>'

KINDS = {
    "inline insertion": para(run("a") + ins(run("b")) + run("c")),
    "inline deletion": para(run("a") + dele(gone("b")) + run("c")),
    "mark insertion": marked("ins", run("ab")) + para(run("cd")),
    "mark deletion": marked("del", run("ab")) + para(run("cd")),
    "run property change": para(f"<w:r>{rpr_change('<w:b/>', '<w:i/>')}<w:t>ab</w:t></w:r>"),
    "paragraph property change": "<w:p>" + ppr_change(JC, "<w:ind/>") + run("ab") + "</w:p>",
    "every kind": (
        marked(
            "del",
            run("a") + ins(run("b"), 1) + dele(gone("c"), 2),
            '<w:jc w:val="left"/>',
        )
        + marked("ins", f"<w:r>{rpr_change('<w:b/>', '')}<w:t>d</w:t></w:r>")
        + para(run("e"))
    ),
}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("accept", [True, False])
def test_views_after_applying_every_revision(kind, accept):
    xml, story = doc(KINDS[kind])
    current, original = views(xml)
    count = len(revision_ids(story))
    assert revisions_apply(story, accept) == count > 0
    assert views(xml) == ((current, current) if accept else (original, original))
    assert revision_ids(story) == []
    assert not re.search(r"w:(ins|del|delText|rPrChange|pPrChange)\b", xml_text(xml))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("accept", [True, False])
def test_one_at_a_time_equals_all_at_once(kind, accept):
    xml, story = doc(KINDS[kind])
    for node in revision_ids(story):
        revision_apply(xml, node, accept)
    whole, whole_story = doc(KINDS[kind])
    revisions_apply(whole_story, accept)
    assert views(xml) == views(whole)


@pytest.mark.parametrize("kind", KINDS)
def test_accept_all_then_reject_all(kind):
    xml, story = doc(KINDS[kind])
    current, _ = views(xml)
    revisions_apply(story, True)
    accepted = xml_text(xml)
    revision = xml.revision
    assert revisions_apply(story, False) == 0
    assert xml_text(xml) == accepted and xml.revision == revision
    assert views(xml) == (current, current)


# ---- listing and describing


def test_listing_order_and_nesting():
    xml, story = doc(
        marked("del", ins(run("x")) + f"<w:r>{rpr_change('<w:b/>', '')}<w:t>y</w:t></w:r>")
        + para(dele(gone("a") + gone("b")))
        + para(ins(f"<w:r>{rpr_change('<w:b/>', '')}<w:t>z</w:t></w:r>"))
    )
    mark, inserted, change = (
        ids(xml, "w:del")[0],
        ids(xml, "w:ins")[0],
        ids(xml, "w:rPrChange")[0],
    )
    deleted = ids(xml, "w:del")[1]
    listed = revision_ids(story)
    assert listed == [mark, inserted, change, deleted, ids(xml, "w:ins")[1]]
    assert revision_ids(NativeStory(xml, ids(xml, "w:p")[1])) == [deleted]
    assert revision_ids(doc(para(run("plain")))[1]) == []


def test_info():
    xml, _ = doc(
        marked(
            "del",
            ins(
                run("ab")
                + "<w:r><w:tab/><w:t>c</w:t></w:r>"
                + '<w:bookmarkStart w:id="0" w:name="m"/>'
            ),
        )
        + f"<w:p>{ppr_change('', '<w:rPr/>')}</w:p>"
        + para(dele(gone("old", instr=" PAGE ")))
    )
    mark, deleted = ids(xml, "w:del")
    assert revision_info(xml, ids(xml, "w:ins")[0]) == ("ab\tc", False)
    assert revision_info(xml, mark) == ("\n", True)
    assert revision_info(xml, deleted) == ("old", False)
    # no check is made for a property change
    assert revision_info(xml, ids(xml, "w:pPrChange")[0]) == ("", False)


@pytest.mark.parametrize(
    "inner, name, message",
    [
        (
            para("<w:moveFrom " + MARK.format(1) + ">" + gone("a") + "</w:moveFrom>"),
            "w:moveFrom",
            "Only inline insertion/deletion wrappers directly in paragraphs are supported",
        ),
        (
            para('<w:hyperlink w:anchor="x">' + ins(run("a")) + "</w:hyperlink>"),
            "w:ins",
            "Only inline insertion/deletion wrappers directly in paragraphs are supported",
        ),
        (
            "<w:tbl><w:tr><w:tc><w:tcPr><w:cellIns "
            + MARK.format(1)
            + "/></w:tcPr>"
            + para(run("a"))
            + "</w:tc></w:tr></w:tbl>",
            "w:cellIns",
            "Only inline insertion/deletion wrappers directly in paragraphs are supported",
        ),
        (
            para(ins(gone("a"))),
            "w:ins",
            "Revision contains text with the wrong insertion/deletion form",
        ),
        (
            para(dele(run("a"))),
            "w:del",
            "Revision contains text with the wrong insertion/deletion form",
        ),
        (
            para(ins("<w:r><w:drawing/></w:r>")),
            "w:ins",
            "Revision contains an unsupported run payload",
        ),
        (
            para(ins("<w:r>stray</w:r>")),
            "w:ins",
            "Revision contains an unsupported run payload",
        ),
        (
            para(ins(f"<w:r><w:rPr><w:ins {MARK.format(5)}/></w:rPr><w:t>a</w:t></w:r>")),
            "w:ins",
            "Run-property revisions are unsupported",
        ),
        (
            para(ins("<w:r><w:t>a<w:b/></w:t></w:r>")),
            "w:ins",
            "Revision text contains nested XML",
        ),
        (
            para(ins(ins(run("a"), 2))),
            "w:ins",
            "Revision contains nested revisions or unsupported non-run content",
        ),
        (para(ins("text")), "w:ins", "Revision contains non-run text"),
        (
            para("<w:sdt><w:sdtContent><w:p>" + ins(run("a")) + "</w:p></w:sdtContent></w:sdt>"),
            "w:ins",
            "Editing inside fields, content controls or other opaque containers is unsupported",
        ),
    ],
)
def test_inline_refusals(inner, name, message):
    xml, story = doc(inner)
    node = ids(xml, name)[0]
    before = xml.bytes()
    with pytest.raises(NotImplementedError) as raised:
        revision_info(xml, node)
    assert str(raised.value) == message
    for accept in (True, False):
        with pytest.raises(NotImplementedError, match=re.escape(message)):
            revision_apply(xml, node, accept)
        with pytest.raises(NotImplementedError, match=re.escape(message)):
            revisions_apply(story, accept)
    assert xml.bytes() == before and xml.revision == 0


def test_bookmark_and_whitespace_inside_an_insertion_pass():
    xml, story = doc(
        para(ins(run("a") + ' <w:bookmarkStart w:id="0" w:name="m"/><!--c-->' + run("b")))
    )
    revisions_apply(story, True)
    assert [xml.qname(c)[1] for c in xml.element_children(ids(xml, "w:p")[0])] == [
        "r",
        "bookmarkStart",
        "r",
    ]


# ---- property changes


def test_properties_of_run_and_mark_changes():
    xml, _ = doc(
        f"<w:p><w:pPr><w:rPr><w:b/><w:rPrChange {MARK.format(3)}><w:rPr/></w:rPrChange></w:rPr></w:pPr>"
        f"<w:r>{rpr_change('<w:b/>', '<w:i/>')}<w:t>a</w:t></w:r></w:p>"
    )
    mark_rpr, run_rpr = ids(xml, "w:rPr")[0], ids(xml, "w:rPr")[2]
    mark_change, run_change = ids(xml, "w:rPrChange")
    assert revision_properties(xml, run_change) == (
        run_rpr,
        xml.element_children(run_change)[0],
    )
    assert revision_properties(xml, mark_change) == (
        mark_rpr,
        xml.element_children(mark_change)[0],
    )


@pytest.mark.parametrize(
    "inner, name, error, message",
    [
        (
            f"<w:p>{ppr_change('', '<w:rPr/>')}</w:p>",
            "w:pPrChange",
            NotImplementedError,
            "Paragraph history cannot replace paragraph-mark or section properties",
        ),
        (
            f"<w:p><w:pPr><w:pPrChange {MARK.format(1)}><w:pPr/><w:pPr/></w:pPrChange></w:pPr></w:p>",
            "w:pPrChange",
            NotImplementedError,
            "Property change requires exactly one previous-properties snapshot",
        ),
        (
            f"<w:p><w:pPr><w:pPrChange {MARK.format(1)}/></w:pPr></w:p>",
            "w:pPrChange",
            NotImplementedError,
            "Property change requires exactly one previous-properties snapshot",
        ),
        (
            f"<w:p><w:r><w:rPr><w:rPrChange {MARK.format(1)}><w:rPr/></w:rPrChange></w:rPr><w:rPr/></w:r></w:p>",
            "w:rPrChange",
            ValueError,
            "Multiple rPr elements",
        ),
        (
            (
                f"<w:p><w:r><w:rPr><w:rPrChange {MARK.format(1)}><w:rPr/></w:rPrChange>"
                f"<w:rPrChange {MARK.format(2)}><w:rPr/></w:rPrChange></w:rPr></w:r></w:p>"
            ),
            "w:rPrChange",
            NotImplementedError,
            "Nested or conflicting property revision history is unsupported",
        ),
        (
            f"<w:p><w:pPr><w:rPr><w:del {MARK.format(2)}/><w:rPrChange {MARK.format(1)}><w:rPr/></w:rPrChange>"
            f"</w:rPr></w:pPr></w:p>" + para(""),
            "w:rPrChange",
            NotImplementedError,
            "Nested or conflicting property revision history is unsupported",
        ),
        (
            para(
                '<w:hyperlink w:anchor="x"><w:r>'
                + rpr_change("", "")
                + "<w:t>a</w:t></w:r></w:hyperlink>"
            ),
            "w:rPrChange",
            NotImplementedError,
            "Expected properties of an ordinary run or paragraph",
        ),
        (
            "<w:tbl><w:tblPr><w:tblPrChange "
            + MARK.format(1)
            + "><w:tblPr/></w:tblPrChange></w:tblPr></w:tbl>",
            "w:tblPrChange",
            NotImplementedError,
            "Only inline insertion/deletion wrappers directly in paragraphs are supported",
        ),
    ],
)
def test_property_refusals(inner, name, error, message):
    xml, story = doc(inner)
    node = ids(xml, name)[0]
    with pytest.raises(error) as raised:
        if name in ("w:rPrChange", "w:pPrChange"):
            revision_properties(xml, node)
        else:
            revision_apply(xml, node, True)
    assert str(raised.value) == message
    # the batch reports the first refusal in document order
    with pytest.raises(error):
        revisions_apply(story, False)
    assert xml.revision == 0


def test_reject_run_change_with_empty_snapshot_and_accept():
    xml, story = doc(para(f"<w:r>{rpr_change('<w:b/>', '')}<w:t>a</w:t></w:r>"))
    revisions_apply(story, False)
    assert xml.subtree_bytes(ids(xml, "w:r")[0]).decode().endswith("<w:rPr/><w:t>a</w:t></w:r>")
    xml, story = doc(para(f"<w:r>{rpr_change('<w:b/>', '<w:i/>')}<w:t>a</w:t></w:r>"))
    revisions_apply(story, True)
    assert (
        xml.subtree_bytes(ids(xml, "w:r")[0])
        .decode()
        .endswith("<w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r>")
    )


def test_reject_paragraph_change_keeps_mark_and_section_properties():
    xml, _story = doc(
        "<w:p><w:r><w:t>x</w:t></w:r></w:p>"
        + "<w:p>"
        + ppr_change(JC, "<w:ind/>", "<w:rPr><w:b/></w:rPr><w:sectPr/>")
        + run("a")
        + "</w:p>"
    )
    paragraph = ids(xml, "w:p")[1]
    revision_apply(xml, ids(xml, "w:pPrChange")[0], False)
    children = xml.element_children(paragraph)
    assert [xml.qname(c)[1] for c in xml.element_children(children[0])] == [
        "ind",
        "rPr",
        "sectPr",
    ]
    assert xml.qname(children[0])[1] == "pPr" and xml.qname(children[1])[1] == "r"


# ---- paragraph marks


def test_accepting_a_deleted_mark_joins_into_the_next_paragraph():
    xml, story = doc(
        marked("del", run("ab"))
        + '<w:p><w:pPr><w:jc w:val="right"/></w:pPr>'
        + run("cd")
        + "</w:p>"
    )
    second = ids(xml, "w:p")[1]
    mark = ids(xml, "w:del")[0]
    revision_apply(xml, mark, True)
    assert ids(xml, "w:p") == [second]
    assert story.text == "abcd"
    assert xml.attribute(ids(xml, "w:jc")[0], W, "val") == "right"


@pytest.mark.parametrize("kind, accept", [("del", False), ("ins", True)])
def test_keeping_a_mark_removes_only_the_revision(kind, accept):
    xml, story = doc(marked(kind, run("ab")) + para(run("cd")))
    revisions_apply(story, accept)
    assert len(ids(xml, "w:p")) == 2 and len(ids(xml, "w:rPr")) == 1 and story.text == "ab\ncd"


def test_three_deleted_marks_join_four_paragraphs():
    xml, story = doc(
        marked("del", run("a"))
        + marked("del", run("b"))
        + marked("del", run("c"))
        + '<w:p><w:pPr><w:jc w:val="center"/></w:pPr>'
        + run("d")
        + "</w:p>"
    )
    last = ids(xml, "w:p")[3]
    assert revisions_apply(story, True) == 3
    assert ids(xml, "w:p") == [last] and story.text == "abcd"
    assert len(ids(xml, "w:jc")) == 1


@pytest.mark.parametrize(
    "inner, message",
    [
        (
            marked("del", run("a")),
            "Final paragraph marks and paragraph/table boundaries are unsupported",
        ),
        (
            marked("del", run("a")) + "<w:tbl/>",
            "Final paragraph marks and paragraph/table boundaries are unsupported",
        ),
        (
            "<w:p><w:pPr><w:rPr><w:ins "
            + MARK.format(1)
            + "><w:r/></w:ins></w:rPr></w:pPr></w:p>"
            + para(""),
            "Conflicting or nonempty paragraph-boundary markup is unsupported",
        ),
        (
            marked("del", run("a"), "<w:sectPr/>") + para(""),
            "Editing section-break paragraphs is unsupported",
        ),
    ],
)
def test_mark_refusals(inner, message):
    xml, story = doc(inner)
    mark = (ids(xml, "w:del") or ids(xml, "w:ins"))[0]
    assert revision_info(xml, mark) == ("\n", True)
    with pytest.raises(NotImplementedError, match=re.escape(message)):
        revision_apply(xml, mark, True)
    with pytest.raises(NotImplementedError, match=re.escape(message)):
        revisions_apply(story, True)
    assert xml.revision == 0


# ---- details of applying


def test_accepting_an_insertion_keeps_its_runs_in_place():
    xml, story = doc(para(run("a") + ins(run("b") + run("c")) + run("d")))
    runs = ids(xml, "w:r")
    revision_apply(xml, ids(xml, "w:ins")[0], True)
    assert xml.element_children(ids(xml, "w:p")[0]) == runs
    assert story.text == "abcd"


def test_rejecting_a_deletion_renames_its_text_back():
    xml, story = doc(para(dele(gone("old", instr=" PAGE "))))
    revisions_apply(story, False)
    out = xml_text(xml)
    assert (
        '<w:t xml:space="preserve">old</w:t><w:instrText xml:space="preserve"> PAGE </w:instrText>'
        in out
    )
    xml, story = doc(para(dele(gone("old"))))
    revisions_apply(story, True)
    assert ids(xml, "w:r") == []


def test_moves_anywhere_refuse_the_whole_batch():
    inner = para(ins(run("a"))) + para(
        "<w:moveTo " + MARK.format(3) + ">" + run("b") + "</w:moveTo>"
    )
    xml, story = doc(inner)
    with pytest.raises(NotImplementedError, match="Only inline insertion/deletion wrappers"):
        revisions_apply(story, True)
    assert xml.bytes() == body(inner) and xml.revision == 0


def test_no_revisions_still_needs_a_writable_tree():
    xml, story = doc(para(run("a")))
    assert revisions_apply(story, True) == 0 and xml.revision == 0


@pytest.mark.parametrize(
    "call", [lambda x, n: revision_info(x, n), lambda x, n: revision_apply(x, n, True)]
)
def test_dead_and_unknown_ids_are_stale(call):
    xml, _ = doc(para(ins(run("a"))))
    node = ids(xml, "w:ins")[0]
    xml.delete(node)
    for missing in (node, 10_000):
        with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
            call(xml, missing)


def test_argument_conversion():
    xml, story = doc(para(ins(run("a"))))
    node = ids(xml, "w:ins")[0]
    with pytest.raises(TypeError, match="accept") as raised:
        revision_apply(xml, node, 1)
    assert "while processing 'accept'" in raised.value.__notes__
    with pytest.raises(TypeError, match="accept"):
        revisions_apply(story, None)
    with pytest.raises(OverflowError) as raised:
        revision_info(xml, -1)
    assert raised.value.__notes__ == ["while processing 'id'"]
    with pytest.raises(TypeError, match="story"):
        revision_ids(xml)
    with pytest.raises(TypeError, match="xml"):
        revision_properties(story, node)


def test_signed_package_is_read_only():
    from quorvel._core import Package, revisions_format, revisions_replace

    package = Package((CORPUS / "word2007-digital-signature.docx").read_bytes())
    xml = package.xml("/word/document.xml")
    story = NativeStory(xml, xml.root)
    run_id = ids(xml, "w:r")[0]
    calls = [
        lambda: revisions_apply(story, True),
        lambda: revisions_replace(story, story.range(0, 0), "x", "Ann"),
        lambda: revisions_format(story, run_id, f'<w:rPr xmlns:w="{W}"/>'.encode(), "Ann"),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="^Signed packages are read-only$"):
            call()
    assert revision_ids(story) == [] and xml.revision == 0
