"""Run isolation: simple fields expanded into complex fields, boundaries at
both edges, the covered runs, and comment references rescued in replace
mode."""

import pytest

from quorvel._core import NativeStory, Xml
from text_helpers import W, body, ids, para, probe, run

P = probe()


def kinds(data):
    """Each paragraph child as a short tag: the w:fldChar type, "instr", or
    the run's text."""
    xml = Xml(data)
    paragraph = ids(xml, "w:p")[0]
    out = []
    for child in xml.element_children(paragraph):
        name = xml.qname(child)[1]
        if name != "r":
            out.append(name)
            continue
        parts = []
        for item in xml.element_children(child):
            local = xml.qname(item)[1]
            if local == "fldChar":
                parts.append(xml.attribute(item, W, "fldCharType"))
            elif local == "instrText":
                parts.append("instr:" + xml.text(item))
            elif local == "t":
                parts.append(xml.text(item))
            elif local != "rPr":
                parts.append(local)
        out.append("+".join(parts))
    return out


SIMPLE = run("a") + '<w:fldSimple w:instr=" PAGE ">' + run("12") + "</w:fldSimple>" + run("b")


def test_caret_inside_a_simple_field_result_expands_it():
    data = body(para(SIMPLE))
    (nodes, start, end), out, revision = P.isolate(data, 1, 2, 2)
    assert kinds(out) == ["a", "begin", "instr: PAGE ", "separate", "1", "2", "end", "b"]
    assert nodes == [] and start == end == 5 and revision == 1
    assert NativeStory(Xml(out), 0).text == "a12b"
    assert b'xml:space="preserve"> PAGE </w:instrText>' in out


def test_selection_over_a_whole_simple_field_takes_its_code_runs():
    data = body(para(SIMPLE))
    (nodes, start, end), out, _ = P.isolate(data, 1, 1, 4)
    assert kinds(out) == ["a", "begin", "instr: PAGE ", "separate", "12", "end", "b"]
    assert (start, end) == (1, 7)
    assert nodes == [1, 2, 3, 4, 5, 6]


def test_selection_of_exactly_a_field_result_keeps_its_code_outside():
    data = body(para(SIMPLE))
    (nodes, start, end), out, _ = P.isolate(data, 1, 1, 3)
    assert (start, end) == (4, 5)
    assert nodes == [4]


def test_allow_inside_keeps_a_swallowed_simple_field():
    data = body(para(SIMPLE))
    (nodes, start, end), out, _ = P.isolate(data, 1, 0, 4, False, True)
    assert kinds(out) == ["a", "fldSimple", "b"]
    assert nodes == [0, 2] and (start, end) == (0, 3)


def test_begin_field_character_carries_dirty_and_lock_in_order():
    data = body(
        para(
            '<w:fldSimple w:instr="DATE" w:dirty="true" w:fldLock="1">'
            + run("xy")
            + "</w:fldSimple>"
        )
    )
    _, out, _ = P.isolate(data, 1, 1, 1)
    text = out.decode()
    assert '<w:fldChar w:fldCharType="begin" w:dirty="true" w:fldLock="1"/>' in text
    assert text.count("w:dirty") == 1 and text.count('<w:fldChar w:fldCharType="separate"/>') == 1


def test_field_without_instruction_is_refused():
    data = body(para(run("a") + "<w:fldSimple>" + run("12") + "</w:fldSimple>"))
    with pytest.raises(ValueError, match="^Simple field has no instruction$"):
        P.isolate(data, 1, 2, 2)


def test_ordinary_selection_splits_runs_at_both_edges():
    data = body(para(run("Hello") + run(" world")))
    (nodes, start, end), out, _ = P.isolate(data, 1, 2, 8)
    assert kinds(out) == ["He", "llo", " wo", "rld"]
    assert nodes == [1, 2] and (start, end) == (1, 3)


def test_comment_references_move_out_in_replace_mode():
    inner = (
        '<w:r><w:rPr><w:b/></w:rPr><w:t>ab</w:t><w:commentReference w:id="1"/>'
        '<w:commentReference w:id="2"/></w:r>' + run("c")
    )
    data = body(para(inner))
    (nodes, _, _), out, _ = P.isolate(data, 1, 0, 2, True)
    assert nodes == [0]
    assert kinds(out) == ["ab", "commentReference+commentReference", "c"]
    assert out.count(b"<w:b/>") == 2
    (nodes, _, _), out, _ = P.isolate(data, 1, 0, 2, False)
    assert kinds(out) == ["ab+commentReference+commentReference", "c"]
