"""The embedded schema data: its layout and what the generator derived from
the SDK data, checked against the vocabulary folder itself."""

import json

import pytest

import schema_probe
from helpers import VOCABULARY

probe = schema_probe.load()


def data(pointer):
    return json.loads(probe.schema_json(pointer))


def sdk(relative):
    return json.loads((VOCABULARY / "sdk-data" / relative).read_text(encoding="utf-8-sig"))


def test_top_level_keys_and_source():
    assert sorted(json.loads(probe.schema_json("/source"))) == [
        "commit",
        "date",
        "license",
        "repo",
        "subject",
    ]
    for key in ["enums", "namespaces", "parts", "semantics", "simple_types", "source", "types"]:
        probe.schema_json("/" + key)
    with pytest.raises(KeyError):
        probe.schema_json("/extra")


def test_counts_follow_the_sdk_data():
    names = set()
    enums = set()
    for path in (VOCABULARY / "sdk-data" / "schemas").glob("*.json"):
        content = json.loads(path.read_text(encoding="utf-8-sig"))
        names.update(t["Name"] for t in content.get("Types", []))
        enums.update(e["Type"] for e in content.get("Enums", []))
    assert sorted(data("/types")) == sorted(names)
    assert sorted(data("/enums")) == sorted(enums)
    assert len(data("/semantics")) == len(sdk("schematrons.json"))
    assert data("/namespaces") == {e["Prefix"]: e["Uri"] for e in sdk("namespaces.json")}
    assert len(data("/parts")) == len(list((VOCABULARY / "sdk-data" / "parts").glob("*.json")))


def test_type_entries():
    p = data("/types/w:CT_P~1w:p")
    assert p["qname"] == "w:p" and p["class_name"] == "Paragraph" and not p["is_abstract"]
    assert p["particle"]["Kind"] == "Sequence" and "w:CT_R/w:r" in p["children"]
    assert p["namespace"] == "DocumentFormat.OpenXml.Wordprocessing"
    assert p["source"]["path"].startswith("data/schemas/") and p["source"]["pointer"].startswith(
        "/Types/"
    )
    bold = data("/types/w:CT_OnOff~1w:b")
    assert bold["base"] == "w:CT_OnOff/" and bold["particle"] is None and bold["is_leaf"]
    assert [a["QName"] for a in bold["attributes"]] == ["w:val"]  # carried from the abstract base
    abstract = data("/types/w:CT_OnOff~1")
    assert abstract["is_abstract"] and abstract["qname"] == ""
    assert data("/types/w:CT_SdtBlock~1w:sdt")["unresolved_base"] == "SdtElement"
    assert data("/types/w:CT_P~1w:p")["unresolved_base"] is None
    assert p["version"] == "Office2007"
    assert data("/types/w14:CT_Camera~1w14:camera")["version"] == "Office2010"


def test_every_attribute_has_a_property_name_and_enum_links_resolve():
    full_names = {e["full_name"] for e in data("/enums").values()}
    for type_id, entry in data("/types").items():
        for attribute in entry["attributes"]:
            assert attribute["PropertyName"], (type_id, attribute["QName"])
            kind = attribute["Type"]
            if "EnumValue<" in kind:
                assert kind[kind.index("EnumValue<") + 10 :].rstrip(">") in full_names


def test_simple_types_cover_every_non_enum_validator_type():
    simple = data("/simple_types")
    enums = data("/enums")
    assert simple["a:ST_Angle"] == "Int32Value"
    assert simple["w:ST_DecimalNumber"] == "IntegerValue"
    assert simple["o:ST_TrueFalseBlank"] == "TrueFalseBlankValue"
    named = set()
    for entry in data("/types").values():
        for validator in entry["validators"] + [
            v for a in entry["attributes"] for v in a.get("Validators", [])
        ]:
            if validator.get("Type"):
                named.add(validator["Type"])
    assert named - set(enums) == set(simple)
