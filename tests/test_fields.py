"""field and bookmark_name: the standalone simple field, its instruction,
text and formatting, their refusals, REF fields built through bookmark
references, and the derivation of safe bookmark names."""

import pytest

from quorvel._core import NativeBookmarks, NativeStory, Xml, bookmark_name, field
from text_helpers import W, body, ids, para, run

RPR_B = f'<w:rPr xmlns:w="{W}"><w:b/></w:rPr>'.encode()


def instr(xml):
    return xml.attribute(xml.root, W, "instr")


def shown(xml):
    return "".join(xml.text(t) for t in ids(xml, "w:t"))


def test_field_shape():
    xml = field("PAGE", "1")
    assert xml.qname(xml.root) == (W, "fldSimple")
    assert instr(xml) == " PAGE " and xml.attribute(xml.root, W, "dirty") == "true"
    (r,) = xml.element_children(xml.root)
    assert xml.qname(r) == (W, "r")
    assert shown(xml) == "1"
    assert xml.revision == 0
    assert (
        xml.bytes().startswith(b"<w:fldSimple")
        and b'w:instr=" PAGE " w:dirty="true"' in xml.bytes()
    )


@pytest.mark.parametrize(
    "instruction,expected",
    [
        (" \t\nPAGE \u3000\n", " PAGE "),
        ("", "  "),
        (" \t ", "  "),
        ("REF a\tb", " REF a\tb "),
        ("\u00a0X Y\u2028", " X Y "),
    ],
)
def test_instruction_is_trimmed_of_unicode_white_space(instruction, expected):
    assert instr(field(instruction, "x")) == expected


def test_empty_text_and_properties():
    xml = field("PAGE", "")
    (r,) = xml.element_children(xml.root)
    assert xml.element_children(r) == []
    xml = field("PAGE", "", RPR_B)
    (r,) = xml.element_children(xml.root)
    (rpr,) = xml.element_children(r)
    assert xml.qname(rpr) == (W, "rPr") and [xml.qname(b) for b in xml.element_children(rpr)] == [
        (W, "b")
    ]


@pytest.mark.parametrize("form", [bytes, bytearray, list])
def test_properties_are_copied_first(form):
    xml = field("PAGE", "1", form(RPR_B))
    (r,) = xml.element_children(xml.root)
    assert [xml.qname(c)[1] for c in xml.element_children(r)] == ["rPr", "t"]
    assert xml.bytes().count(b"<w:b/>") == 1
    assert field("PAGE", "1", None).bytes() == field("PAGE", "1").bytes()


@pytest.mark.parametrize(
    "args,error,message",
    [
        (("\x01PAGE", "1", b"<bad"), ValueError, "^Illegal XML character$"),
        (("PAGE", "a\nb", b"<bad"), NotImplementedError, "use \\\\v for a line break"),
        (("PAGE", "a\x02"), ValueError, "^Illegal XML character$"),
        (
            ("PAGE", "1", f'<w:pPr xmlns:w="{W}"/>'.encode()),
            ValueError,
            "^Field formatting requires w:rPr$",
        ),
        (
            ("PAGE", "1", b'<rPr xmlns="urn:other"/>'),
            ValueError,
            "^Field formatting requires w:rPr$",
        ),
        (
            ("PAGE", "1", b'<w:rPr xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main"/>'),
            ValueError,
            "^Field formatting requires w:rPr$",
        ),
        (("PAGE", "1", b"<w:rPr"), ValueError, None),
        (("PAGE", "1", b""), ValueError, None),
        (("PAGE", "1", "<w:rPr/>"), TypeError, "'properties'"),
        (("PAGE", "1", [256]), TypeError, "'properties'"),
        ((1, "1"), TypeError, "'instruction'"),
        (("PAGE", None), TypeError, "'text'"),
        (("PA\ud800GE", "1"), ValueError, None),
        (("PAGE", "\udfff"), ValueError, None),
    ],
)
def test_field_refusals(args, error, message):
    with pytest.raises(error, match=message):
        field(*args)


def test_instruction_keeps_inner_tabs_and_line_feeds():
    assert instr(field("A\tB\nC", "x")) == " A\tB\nC "


def test_instruction_over_the_attribute_limit():
    with pytest.raises(ValueError, match="^XML attribute exceeds the 1 MiB limit$"):
        field("&" * 300_000, "x")


def bookmarks(inner):
    xml = Xml(body(inner))
    return xml, NativeBookmarks(NativeStory(xml, 0))


@pytest.mark.parametrize(
    "switches,expected",
    [
        ("\\h", " REF Intro \\h "),
        ("", " REF Intro "),
        ("  ", " REF Intro "),
        ("\\h  ", " REF Intro \\h "),
    ],
)
def test_ref_field_instruction(switches, expected):
    _, marks = bookmarks(para(run("x")))
    ref = marks.reference("Intro", "see", switches)
    assert instr(ref) == expected and shown(ref) == "see"


@pytest.mark.parametrize("name", ["_Toc1", "Ünïcode", "a\u0661", "Intro", "x_1"])
def test_ref_field_accepts_simple_identifiers(name):
    _, marks = bookmarks(para(run("x")))
    assert instr(marks.reference(name, "t")) == f" REF {name} "


@pytest.mark.parametrize("name", ["", "1st", "a-b", "a b", "é.", "\u0661a"])
def test_ref_field_refuses_other_names(name):
    _, marks = bookmarks(para(run("x")))
    with pytest.raises(
        ValueError, match="^REF construction requires a simple identifier bookmark name$"
    ):
        marks.reference(name, "t")


def test_ref_field_switches_with_an_illegal_character():
    _, marks = bookmarks(para(run("x")))
    with pytest.raises(ValueError, match="^Illegal XML character$"):
        marks.reference("Intro", "t", "\x01")


@pytest.mark.parametrize(
    "text,expected",
    [
        ("", "B"),
        ("Intro", "Intro"),
        ("1st part", "B1st_part"),
        ("_x", "B_x"),
        ("Été-2", "Été_2"),
        ("a.b/c", "a_b_c"),
        ("Привет мир", "Привет_мир"),
        ("日本語", "日本語"),
        ("x²½Ⅻ", "x²½Ⅻ"),
        ("a\u0301", "a_"),  # a combining mark is neither alphabetic nor numeric
        ("\U0001d400b", "\U0001d400b"),  # mathematical bold A is alphabetic
        ("😀x", "B_x"),
        ("a" * 50, "a" * 40),
        ("1" * 45, "B" + "1" * 39),
        ("a" * 39 + " ", "a" * 39 + "_"),
        ("\U0001d400" * 45, "\U0001d400" * 40),
        ("tab\tand\nnew", "tab_and_new"),
    ],
)
def test_bookmark_name(text, expected):
    assert bookmark_name(text) == expected


def test_bookmark_name_arguments():
    with pytest.raises(TypeError, match="'text'"):
        bookmark_name(b"x")
    with pytest.raises(ValueError):
        bookmark_name("a\ud800")


def test_field_result_is_a_new_unshared_tree():
    a, b = field("PAGE", "1"), field("PAGE", "1")
    assert not a.same_state(b)
    a.set_attribute(a.root, W, "dirty", "false")
    assert b.attribute(b.root, W, "dirty") == "true"
    assert ids(a, "w:r") == ids(b, "w:r")
