"""Facade data (element types and enumerations for the typed Python
facades), on/off attributes and namespace bindings, as the schema data gives
them."""

import pytest

from helpers import W
from quorvel import _core


@pytest.fixture(scope="module")
def types():
    return _core.facade_types()


@pytest.fixture(scope="module")
def enums():
    return _core.facade_enums()


def by_key(items):
    return {item[0]: item for item in items}


def test_type_counts_and_shapes(types):
    assert len(types) == 4119
    for type_id, prefix, class_name, is_text, attributes in types:
        assert isinstance(type_id, str) and isinstance(prefix, str) and isinstance(class_name, str)
        assert type(is_text) is bool
        assert isinstance(attributes, list)
        assert all(
            isinstance(p, tuple) and len(p) == 2 and all(isinstance(s, str) for s in p)
            for p in attributes
        )


def test_types_in_byte_order_without_abstract_types(types):
    ids = [t[0] for t in types]
    assert ids == sorted(ids, key=lambda text: text.encode())
    assert len(set(ids)) == len(ids)
    assert not [i for i in ids if i.endswith("/")]
    # Upper-case letters sort before lower-case ones.
    assert ids[0] == min(ids, key=lambda text: text.encode())


def test_type_prefix_is_that_of_the_element(types):
    bindings = _core.namespace_bindings()
    mixed = by_key(types)["a:CT_OfficeArtExtensionList/a14:extLst"]
    assert mixed[1] == "a14"
    for type_id, prefix, *_ in types:
        element = type_id.rsplit("/", 1)[1]
        assert element.split(":", 1)[0] == prefix
        assert prefix in bindings


def test_known_types(types):
    table = by_key(types)
    paragraph = table["w:CT_P/w:p"]
    assert paragraph[:4] == ("w:CT_P/w:p", "w", "Paragraph", False)
    assert paragraph[4][0] == ("RsidParagraphMarkRevision", "HexBinaryValue")
    assert ("ParagraphId", "HexBinaryValue") in paragraph[4]
    assert table["w:CT_Text/w:t"] == (
        "w:CT_Text/w:t",
        "w",
        "Text",
        True,
        [("Space", "EnumValue<DocumentFormat.OpenXml.SpaceProcessingModeValues>")],
    )
    assert table["w:CT_OnOff/w:b"][4] == [("Val", "OnOffValue")]


def test_enum_counts_and_shapes(enums):
    assert len(enums) == 582
    for full_name, prefix, name, members in enums:
        assert full_name.endswith("." + name)
        assert prefix and ":" not in prefix
        assert all(
            isinstance(m, tuple) and len(m) == 2 and all(isinstance(s, str) for s in m)
            for m in members
        )


def test_known_enums(enums):
    justification = [
        e for e in enums if e[0] == "DocumentFormat.OpenXml.Wordprocessing.JustificationValues"
    ]
    assert len(justification) == 1
    full_name, prefix, name, members = justification[0]
    assert (prefix, name) == ("w", "JustificationValues")
    assert members[:2] == [("Left", "left"), ("Start", "start")]
    assert ("Both", "both") in members
    on_off_only = [e for e in enums if e[2] == "OnOffOnlyValues"]
    assert [sorted(v for _, v in e[3]) for e in on_off_only] == [["off", "on"]]


def test_member_without_name_repeats_its_value(enums):
    # The SDK gives these values no member name.
    table = by_key(enums)
    assert table["DocumentFormat.OpenXml.Office2019.Drawing.Animation.Indefinite"][1:] == (
        "aanim",
        "Indefinite",
        [("indefinite", "indefinite")],
    )
    outcome = table[
        "DocumentFormat.OpenXml.Office2021.Drawing.DocumentClassification.ClassificationOutcomeType"
    ]
    assert outcome[3][:2] == [("none", "none"), ("hdr", "hdr")]


def test_calls_build_fresh_lists(types, enums):
    again = _core.facade_types()
    assert again == types and again is not types
    again[0][4].append(("x", "y"))
    assert _core.facade_types()[0] == types[0]
    assert _core.facade_enums() == enums


# ---------------------------------------------------------------- on/off and namespaces


def test_on_off_attributes():
    pairs = _core.on_off_attributes()
    assert len(pairs) == 20
    assert pairs[0] == ("", "w:val")
    assert all(attribute == "w:val" for _, attribute in pairs)
    assert [element for element, _ in pairs[1:]] == [
        "w:autoRedefine",
        "w:bidiVisual",
        "w:cantSplit",
        "w:flatBorders",
        "w:hidden",
        "w:hideMark",
        "w:linkedToFile",
        "w:locked",
        "w:noBorder",
        "w:noResizeAllowed",
        "w:noWrap",
        "w:personal",
        "w:personalCompose",
        "w:personalReply",
        "w:qFormat",
        "w:semiHidden",
        "w:tblHeader",
        "w:tcFitText",
        "w:unhideWhenUsed",
    ]
    # OnOffValue attributes (such as that of w:b) are not enumerations.
    assert ("w:b", "w:val") not in pairs


def test_on_off_attributes_docstring():
    assert _core.on_off_attributes.__text_signature__ == "()"
    assert (
        "Builder coercions come from enum values, not SDK type-name conventions."
        in _core.on_off_attributes.__doc__
    )


def test_namespace_bindings():
    bindings = _core.namespace_bindings()
    assert type(bindings) is dict
    assert len(bindings) == 168
    assert bindings[""] == ""
    assert bindings["w"] == W
    assert bindings["xml"] == "http://www.w3.org/XML/1998/namespace"
    assert bindings["r"] == "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    assert len(set(bindings.values())) == len(bindings)
    bindings["w"] = "changed"
    assert _core.namespace_bindings()["w"] == W


@pytest.mark.parametrize(
    "function", ["facade_types", "facade_enums", "on_off_attributes", "namespace_bindings"]
)
def test_no_arguments(function):
    with pytest.raises(TypeError):
        getattr(_core, function)(1)
