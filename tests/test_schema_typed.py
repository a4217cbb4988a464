"""Typed attributes: reading and writing attributes of live elements by
type id and property name, with the value checks (lexical forms, facets,
versions) reached through the public functions."""

import pytest

from helpers import W
from quorvel import _core

W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
BINDINGS = _core.namespace_bindings()

DOCUMENT = (
    f'<w:document xmlns:w="{W}" xmlns:w14="{W14}"><w:body>'
    '<w:p w14:paraId="0000ABCD"><w:pPr><w:jc w:val="start"/></w:pPr>'
    '<w:r><w:rPr><w:b/><w:i w:val="off"/><w:strike w:val="maybe"/></w:rPr><w:t xml:space="preserve"> a </w:t></w:r>'
    "</w:p></w:body></w:document>"
).encode()


def element(xml, type_id):
    [found] = _core.elements_of_type(xml, type_id)
    return found


@pytest.fixture
def doc():
    return _core.Xml(DOCUMENT)


def rooted(type_id):
    """A tree whose document element has the given type (a type whose element
    can stand alone)."""
    qname = type_id.rsplit("/", 1)[1]
    prefix = qname.split(":", 1)[0]
    xml = _core.Xml(f'<{qname} xmlns:{prefix}="{BINDINGS[prefix]}"/>'.encode())
    assert _core.element_type(xml, xml.root) == type_id
    return xml


# ---------------------------------------------------------------- reading


@pytest.mark.parametrize(
    "type_id, property, expected",
    [
        ("w:CT_OnOff/w:b", "Val", None),
        ("w:CT_OnOff/w:i", "Val", "false"),
        ("w:CT_P/w:p", "ParagraphId", "0000ABCD"),
        ("w:CT_Jc/w:jc", "Val", "start"),
        ("w:CT_Text/w:t", "Space", "preserve"),
    ],
)
def test_read(doc, type_id, property, expected):
    assert _core.typed_attribute(doc, element(doc, type_id), type_id, property) == expected


@pytest.mark.parametrize(
    "stored, expected",
    [
        ("0", "false"),
        ("off", "false"),
        ("1", "true"),
        ("on", "true"),
        ("true", "true"),
        ("false", "false"),
    ],
)
def test_on_off_reads_as_boolean_text(stored, expected):
    xml = _core.Xml(
        f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:rPr><w:b w:val="{stored}"/></w:rPr>'
        "</w:r></w:p></w:body></w:document>".encode()
    )
    assert (
        _core.typed_attribute(xml, element(xml, "w:CT_OnOff/w:b"), "w:CT_OnOff/w:b", "Val")
        == expected
    )


def test_stored_value_that_fails_its_check(doc):
    with pytest.raises(ValueError) as raised:
        _core.typed_attribute(
            doc, element(doc, "w:CT_OnOff/w:strike"), "w:CT_OnOff/w:strike", "Val"
        )
    assert raised.value.args == ('Val: "maybe": lexical',)


def test_string_value_comes_back_as_stored():
    xml = rooted("a14:CT_CameraTool/a14:cameraTool")
    xml.set_attribute(xml.root, "", "cellRange", "  A1:B2 ")
    assert (
        _core.typed_attribute(xml, xml.root, "a14:CT_CameraTool/a14:cameraTool", "CellRange")
        == "  A1:B2 "
    )


def test_boolean_value_is_trimmed_on_reading():
    xml = rooted("a14:CT_ContentPartLocking/a14:cpLocks")
    xml.set_attribute(xml.root, "", "noGrp", " 1 ")
    assert (
        _core.typed_attribute(xml, xml.root, "a14:CT_ContentPartLocking/a14:cpLocks", "NoGrouping")
        == "true"
    )


# ---------------------------------------------------------------- refusals


def test_type_changed_after_rename(doc):
    b = element(doc, "w:CT_OnOff/w:b")
    doc.rename(b, W, "p")
    for call in (
        lambda: _core.typed_attribute(doc, b, "w:CT_OnOff/w:b", "Val"),
        lambda: _core.set_typed_attribute(doc, b, "w:CT_OnOff/w:b", "Val", "1"),
    ):
        with pytest.raises(ReferenceError) as raised:
            call()
        assert raised.value.args == ("XML element type changed; reacquire its typed view",)


def test_type_changed_after_move(doc):
    b = element(doc, "w:CT_OnOff/w:b")
    doc.move_node(b, element(doc, "w:CT_Body/w:body"), 0)
    with pytest.raises(ReferenceError):
        _core.typed_attribute(doc, b, "w:CT_OnOff/w:b", "Val")


@pytest.mark.parametrize(
    "type_id, property",
    [("w:CT_OnOff/w:b", "val"), ("w:CT_OnOff/w:b", "Nope"), ("w:CT_Nope/w:b", "Val")],
)
def test_unknown_typed_attribute_on_writing(doc, type_id, property):
    with pytest.raises(ValueError) as raised:
        _core.set_typed_attribute(doc, element(doc, "w:CT_OnOff/w:b"), type_id, property, "1")
    assert raised.value.args == ("unknown typed attribute",)


def test_unknown_property_on_reading(doc):
    with pytest.raises(ValueError, match="^unknown typed attribute$"):
        _core.typed_attribute(doc, element(doc, "w:CT_OnOff/w:b"), "w:CT_OnOff/w:b", "val")
    # The element's type is checked first: a type id the data lacks is not
    # the element's type.
    with pytest.raises(ReferenceError):
        _core.typed_attribute(doc, element(doc, "w:CT_OnOff/w:b"), "w:CT_Nope/w:b", "Val")


def test_node_refusals(doc):
    text = doc.children(element(doc, "w:CT_Text/w:t"))[0]
    with pytest.raises(ValueError, match="^Expected an XML element$"):
        _core.typed_attribute(doc, text, "w:CT_Text/w:t", "Space")
    with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
        _core.typed_attribute(doc, 10_000, "w:CT_Text/w:t", "Space")
    with pytest.raises(OverflowError):
        _core.typed_attribute(doc, -1, "w:CT_Text/w:t", "Space")
    with pytest.raises(TypeError, match="xml"):
        _core.typed_attribute(b"<x/>", 0, "w:CT_Text/w:t", "Space")


def test_unchecked_constraint_changes_nothing(doc):
    jc = element(doc, "w:CT_Jc/w:jc")
    before, revision = doc.bytes(), doc.revision
    with pytest.raises(NotImplementedError) as raised:
        _core.set_typed_attribute(doc, jc, "w:CT_Jc/w:jc", "Val", "both")
    assert raised.value.args == (
        "Unchecked setter constraints: enum-facet-version:DocumentFormat.OpenXml.Wordprocessing.JustificationValues",
    )
    assert doc.bytes() == before and doc.revision == revision


def test_wrong_value_changes_nothing(doc):
    b = element(doc, "w:CT_OnOff/w:b")
    before, revision = doc.bytes(), doc.revision
    with pytest.raises(ValueError) as raised:
        _core.set_typed_attribute(doc, b, "w:CT_OnOff/w:b", "Val", "maybe")
    assert raised.value.args == ('Val: "maybe": lexical',)
    assert doc.bytes() == before and doc.revision == revision


def test_dead_tree_is_refused(doc):
    p = element(doc, "w:CT_P/w:p")
    doc.invalidate()
    for call in (
        lambda: _core.set_typed_attribute(doc, p, "w:CT_P/w:p", "ParagraphId", "0000ABCD"),
        lambda: _core.typed_attribute(doc, p, "w:CT_P/w:p", "ParagraphId"),
    ):
        with pytest.raises(ReferenceError, match="^XML node or document is no longer live$"):
            call()


# ---------------------------------------------------------------- writing


def test_write_on_off_and_read_back(doc):
    b = element(doc, "w:CT_OnOff/w:b")
    revision = doc.revision
    assert _core.set_typed_attribute(doc, b, "w:CT_OnOff/w:b", "Val", "off") is None
    assert doc.revision == revision + 1
    assert doc.attribute(b, W, "val") == "off"
    assert _core.typed_attribute(doc, b, "w:CT_OnOff/w:b", "Val") == "false"


def test_write_uses_the_documents_own_prefix():
    xml = _core.Xml(
        f'<x:document xmlns:x="{W}"><x:body><x:p><x:r><x:rPr><x:b/></x:rPr></x:r></x:p></x:body></x:document>'.encode()
    )
    b = element(xml, "w:CT_OnOff/w:b")
    _core.set_typed_attribute(xml, b, "w:CT_OnOff/w:b", "Val", "1")
    assert b'<x:b x:val="1"/>' in xml.bytes()
    assert b"xmlns:w=" not in xml.bytes()


def test_write_declares_a_missing_namespace():
    xml = _core.Xml(f'<w:document xmlns:w="{W}"><w:body><w:p/></w:body></w:document>'.encode())
    p = element(xml, "w:CT_P/w:p")
    _core.set_typed_attribute(xml, p, "w:CT_P/w:p", "ParagraphId", "0000ABCE")
    assert xml.attribute(p, W14, "paraId") == "0000ABCE"
    assert f'xmlns:w14="{W14}"'.encode() in xml.bytes()


def test_write_attribute_without_namespace():
    xml = rooted("a:CT_SRgbColor/a:srgbClr")
    _core.set_typed_attribute(xml, xml.root, "a:CT_SRgbColor/a:srgbClr", "Val", "FF00AA")
    assert xml.attribute(xml.root, "", "val") == "FF00AA"


def test_write_xml_space(doc):
    t = element(doc, "w:CT_Text/w:t")
    _core.set_typed_attribute(doc, t, "w:CT_Text/w:t", "Space", "default")
    assert b'<w:t xml:space="default">' in doc.bytes()


# ---------------------------------------------------------------- the quoted value in messages


@pytest.mark.parametrize(
    "value, quoted",
    [
        ('say "hi"', r'"say \"hi\""'),
        ("back\\slash", r'"back\\slash"'),
        ("it's", '"it\'s"'),
        ("a\tb\nc\rd", r'"a\tb\nc\rd"'),
        ("e\u0301", r'"e\u{301}"'),  # combining mark
        ("a\u00a0b", r'"a\u{a0}b"'),  # space separator other than the blank
        ("a\u2028b", r'"a\u{2028}b"'),  # line separator
        ("\ue000", r'"\u{e000}"'),  # private use
        ("\u200b", r'"\u{200b}"'),  # format character
        ("\u0085", r'"\u{85}"'),  # control
        ("é ü 😀", '"é ü 😀"'),
    ],
)
def test_quoted_value_in_message(value, quoted):
    xml = rooted("a:CT_SRgbColor/a:srgbClr")
    with pytest.raises(ValueError) as raised:
        _core.set_typed_attribute(xml, xml.root, "a:CT_SRgbColor/a:srgbClr", "Val", value)
    name, shown, codes = raised.value.args[0].split(": ")
    assert (name, shown) == ("Val", quoted)
    assert codes.startswith("lexical")


# ---------------------------------------------------------------- lexical forms and facets through the setter

OK = None
LEX = "lexical"
NI = NotImplementedError

LEXICAL_CASES = [
    # Integer range edges; "+" is allowed, surrounding blanks are trimmed.
    ("a:CT_Bevel/a:bevelB", "Width", "0", OK),
    ("a:CT_Bevel/a:bevelB", "Width", "2147483647", OK),
    ("a:CT_Bevel/a:bevelB", "Width", "2147483648", "facet:NumberValidator"),
    ("a:CT_Bevel/a:bevelB", "Width", "-1", "facet:NumberValidator"),
    ("a:CT_Bevel/a:bevelB", "Width", "+5", OK),
    ("a:CT_Bevel/a:bevelB", "Width", " 5 ", OK),
    ("a:CT_Bevel/a:bevelB", "Width", "5.0", "lexical, facet:NumberValidator"),
    ("a:CT_Bevel/a:bevelB", "Width", "", "lexical, facet:NumberValidator"),
    ("a:CT_TextFont/a:buFont", "PitchFamily", "-128", OK),
    ("a:CT_TextFont/a:buFont", "PitchFamily", "127", OK),
    ("a:CT_TextFont/a:buFont", "PitchFamily", "128", LEX),
    ("a:CT_TextFont/a:buFont", "PitchFamily", "-129", LEX),
    ("am3d:CT_PositiveRatio/am3d:illuminance", "N", "18446744073709551615", OK),
    (
        "am3d:CT_PositiveRatio/am3d:illuminance",
        "N",
        "18446744073709551616",
        "lexical, facet:RequiredValidator",
    ),
    ("am3d:CT_PositiveRatio/am3d:illuminance", "N", "-0", "lexical, facet:RequiredValidator"),
    # Floating point: INF, -INF and NaN exactly; out-of-range magnitudes are
    # infinity, not errors.
    ("c:CT_Double/c:backward", "Val", "INF", OK),
    ("c:CT_Double/c:backward", "Val", "-INF", OK),
    ("c:CT_Double/c:backward", "Val", "NaN", OK),
    ("c:CT_Double/c:backward", "Val", "1E400", OK),
    ("c:CT_Double/c:backward", "Val", ".5", OK),
    ("c:CT_Double/c:backward", "Val", "inf", "lexical, facet:RequiredValidator"),
    ("c:CT_Double/c:backward", "Val", "+INF", "lexical, facet:RequiredValidator"),
    ("c:CT_Double/c:backward", "Val", "1,5", "lexical, facet:RequiredValidator"),
    ("c:CT_Double/c:backward", "Val", "1e", "lexical, facet:RequiredValidator"),
    ("c:CT_AxisUnit/c:majorUnit", "Val", "0", "facet:NumberValidator"),
    ("c:CT_AxisUnit/c:majorUnit", "Val", "NaN", "facet:NumberValidator"),
    ("c:CT_AxisUnit/c:majorUnit", "Val", "INF", OK),
    ("o:CT_Extrusion/o:extrusion", "SkewAngle", "1e39", OK),
    # Decimals: exact up to 96 bits and 28 fraction digits, else a gap.
    ("emma:CT_Arc/emma:arc", "Confidence", "0.5", OK),
    ("emma:CT_Arc/emma:arc", "Confidence", "+.25", OK),
    ("emma:CT_Arc/emma:arc", "Confidence", "1.50000", OK),
    ("emma:CT_Arc/emma:arc", "Confidence", str(2**96 - 1), OK),
    ("emma:CT_Arc/emma:arc", "Confidence", str(2**96), "lexical, facet:NumberValidator"),
    ("emma:CT_Arc/emma:arc", "Confidence", "1e0", "lexical, facet:NumberValidator"),
    ("emma:CT_Arc/emma:arc", "Confidence", "0." + "1" * 29, NI),
    # Base64: padding completes the last group; blanks are ignored.
    ("o:CT_Ink/o:ink", "InkData", "QUJD", OK),
    ("o:CT_Ink/o:ink", "InkData", "QQ==", OK),
    ("o:CT_Ink/o:ink", "InkData", "QU JD", OK),
    ("o:CT_Ink/o:ink", "InkData", "", OK),
    ("o:CT_Ink/o:ink", "InkData", "QQ", LEX),
    ("o:CT_Ink/o:ink", "InkData", "Q===", LEX),
    ("o:CT_Ink/o:ink", "InkData", "Q", LEX),
    ("o:CT_Ink/o:ink", "InkData", "QU=J", LEX),
    # Dates: impossible dates fail; the timestamp pattern itself is beyond
    # the pattern engine, so every well-formed timestamp is unchecked.
    ("p188:CT_Comment/p188:cm", "Created", "2024-02-29T12:00:00Z", NI),
    (
        "p188:CT_Comment/p188:cm",
        "Created",
        "2023-02-29T12:00:00Z",
        "lexical, facet:RequiredValidator",
    ),
    (
        "p188:CT_Comment/p188:cm",
        "Created",
        "0000-01-01T00:00:00Z",
        "lexical, facet:RequiredValidator",
    ),
    (
        "p188:CT_Comment/p188:cm",
        "Created",
        "2020-01-31T24:00:00Z",
        "lexical, facet:RequiredValidator",
    ),
    ("p188:CT_Comment/p188:cm", "Created", "2020-01-31", NI),
    ("p188:CT_Comment/p188:cm", "Created", "noon", "lexical, facet:RequiredValidator"),
    # Hexadecimal with a length in bytes.
    ("a:CT_SRgbColor/a:srgbClr", "Val", "ff00AA", OK),
    (
        "a:CT_SRgbColor/a:srgbClr",
        "Val",
        "FF00A",
        "lexical, facet:RequiredValidator, facet:StringValidator",
    ),
    ("a:CT_SRgbColor/a:srgbClr", "Val", "FF00AABB", "facet:StringValidator"),
    # Patterns: compiled ones decide, on the whole value; one holding "-["
    # is a gap.
    ("msink:CT_CtxNode/msink:context", "HotPoints", "1,-2", OK),
    ("msink:CT_CtxNode/msink:context", "HotPoints", "1,2 3,4", "facet:StringValidator"),
    ("msink:CT_CtxNode/msink:context", "HotPoints", "1,2x", "facet:StringValidator"),
    ("a15:CT_SignatureLine/a15:signatureLine", "Id", "{00000000-0000-0000-0000-000000000000}", NI),
    # Booleans and true/false forms.
    ("o:CT_Callout/o:callout", "On", "t", OK),
    ("o:CT_Callout/o:callout", "On", "True", LEX),
    ("o:CT_Callout/o:callout", "On", "1", LEX),
    ("o:CT_Proxy/o:proxy", "Start", "", OK),
    ("a14:CT_ContentPartLocking/a14:cpLocks", "NoGrouping", "on", LEX),
    # Lists split at white space; every item has the item type's form.
    ("dgm:CT_ForEach/dgm:forEach", "Start", "1  -2 3", OK),
    ("dgm:CT_ForEach/dgm:forEach", "Start", "1 2147483648", LEX),
    ("dgm:CT_ForEach/dgm:forEach", "Start", "   ", LEX),
    # Versions: every value is tested at the newest target, so newer
    # attributes pass, while enumerations with versioned values are left
    # unchecked for setters.
    ("p:CT_ModifyVerifier/p:modifyVerifier", "HashValue", "QUJD", OK),
]


@pytest.mark.parametrize("type_id, property, value, outcome", LEXICAL_CASES)
def test_lexical_forms_through_setter(type_id, property, value, outcome):
    xml = rooted(type_id)
    if outcome is OK:
        _core.set_typed_attribute(xml, xml.root, type_id, property, value)
        read = _core.typed_attribute(xml, xml.root, type_id, property)
        assert read == value
    elif outcome is NI:
        with pytest.raises(NotImplementedError, match="^Unchecked setter constraints: "):
            _core.set_typed_attribute(xml, xml.root, type_id, property, value)
        assert xml.bytes() == rooted(type_id).bytes()
    else:
        with pytest.raises(ValueError) as raised:
            _core.set_typed_attribute(xml, xml.root, type_id, property, value)
        assert raised.value.args[0].endswith(": " + outcome)
        assert raised.value.args[0].startswith(property + ": ")


def test_gap_texts_are_sorted_and_joined():
    xml = rooted("p188:CT_Comment/p188:cm")
    with pytest.raises(NotImplementedError) as raised:
        _core.set_typed_attribute(
            xml, xml.root, "p188:CT_Comment/p188:cm", "Created", "2024-02-29T12:00:00Z"
        )
    assert raised.value.args == (
        "Unchecked setter constraints: pattern:"
        r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})?",
    )


@pytest.mark.parametrize("value", ["start", "left"])
def test_enumeration_with_versioned_values_is_unchecked_for_setters(doc, value):
    jc = element(doc, "w:CT_Jc/w:jc")
    # Reading is not strict: the stored newer value "start" reads back.
    assert _core.typed_attribute(doc, jc, "w:CT_Jc/w:jc", "Val") == "start"
    # The gap belongs to the type (one value is newer), whatever the value.
    with pytest.raises(NotImplementedError):
        _core.set_typed_attribute(doc, jc, "w:CT_Jc/w:jc", "Val", value)


def test_enumeration_refuses_other_values(doc):
    with pytest.raises(ValueError, match='^Val: "Left": lexical, facet:RequiredValidator$'):
        _core.set_typed_attribute(doc, element(doc, "w:CT_Jc/w:jc"), "w:CT_Jc/w:jc", "Val", "Left")


def test_newer_attribute_is_accepted(doc):
    p = element(doc, "w:CT_P/w:p")
    _core.set_typed_attribute(doc, p, "w:CT_P/w:p", "ParagraphId", "0000ABCE")
    assert _core.typed_attribute(doc, p, "w:CT_P/w:p", "ParagraphId") == "0000ABCE"
