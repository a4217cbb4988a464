"""Value checks by validator, facet and version, through the test probe."""

import json

import pytest

import schema_probe

probe = schema_probe.load()


def check(type_name, validators, value, target="Microsoft365"):
    return probe.check_value(type_name, json.dumps(validators), value, target)


def attr(entry, value, target="Microsoft365"):
    return probe.check_attr(json.dumps(entry), value, target)


def number(**arguments):
    return {
        "Name": "NumberValidator",
        "Arguments": [{"Name": k, "Type": "Long", "Value": v} for k, v in arguments.items()],
    }


def string(**arguments):
    return {
        "Name": "StringValidator",
        "Arguments": [{"Name": k, "Type": "Long", "Value": v} for k, v in arguments.items()],
    }


REQUIRED = {"Name": "RequiredValidator"}


@pytest.mark.parametrize(
    "entry, value, target, expected",
    [
        (
            {"QName": "w14:x", "Type": "StringValue", "Version": "Office2010"},
            "a",
            "Office2007",
            ["version"],
        ),
        ({"QName": "w14:x", "Type": "StringValue", "Version": "Office2010"}, "a", "Office2010", []),
        (
            {
                "QName": "w14:x",
                "Type": "StringValue",
                "Version": "Office2010",
                "Validators": [REQUIRED],
            },
            None,
            "Office2007",
            [],
        ),
        (
            {"QName": "w:x", "Type": "StringValue", "Validators": [REQUIRED]},
            None,
            "Office2007",
            ["required"],
        ),
        (
            {"QName": "w:x", "Type": "StringValue", "Validators": [REQUIRED, REQUIRED]},
            None,
            "Office2007",
            ["required"],
        ),
        (
            {
                "QName": "w:x",
                "Type": "StringValue",
                "Validators": [
                    {
                        "Name": "RequiredValidator",
                        "Arguments": [{"Name": "IsRequired", "Value": "False"}],
                    }
                ],
            },
            None,
            "Office2007",
            [],
        ),
        (
            {"QName": "w:x", "Type": "StringValue", "Version": "Office2099"},
            "a",
            "Microsoft365",
            ["version"],
        ),
        ({"QName": "w:x", "Type": "Int32Value"}, "a", "Bogus", ["version", "lexical"]),
    ],
)
def test_check_attr(entry, value, target, expected):
    assert attr(entry, value, target)[0] == expected


def test_validator_for_one_version_only():
    only_2007 = dict(number(MaxInclusive="5"), Version="Office2007")
    assert check("Int32Value", [only_2007], "6", "Office2007")[0] == ["facet:NumberValidator"]
    assert check("Int32Value", [only_2007], "6", "Microsoft365")[0] == []
    from_2010 = dict(only_2007, Version="Office2010", IsInitialVersion=True)
    assert check("Int32Value", [from_2010], "6", "Office2007")[0] == []
    assert check("Int32Value", [from_2010], "6", "Office2013")[0] == ["facet:NumberValidator"]


def test_letters_for_int32_fail_lexical_and_number_validator():
    assert check("Int32Value", [number(MinInclusive="0")], "abc") == (
        ["lexical", "facet:NumberValidator"],
        [],
    )


@pytest.mark.parametrize(
    "values, expected",
    [(("5", "x"), []), (("x", "x"), ["union"])],
)
def test_union_groups(values, expected):
    validators = [
        {"Name": "NumberValidator", "UnionId": 0, "Type": "xsd:int"},
        {
            "Name": "StringValidator",
            "UnionId": 0,
            "Arguments": [{"Name": "Pattern", "Value": "auto"}],
        },
    ]
    assert check("StringValue", validators, values[0])[0] == expected


def test_union_member_gaps_recorded_only_without_a_clean_pass():
    uri = {
        "Name": "StringValidator",
        "UnionId": 1,
        "Arguments": [{"Name": "IsUri", "Value": "True"}],
    }
    clean = {
        "Name": "StringValidator",
        "UnionId": 1,
        "Arguments": [{"Name": "Pattern", "Value": "a"}],
    }
    assert check("StringValue", [uri, clean], "a") == ([], [])
    assert check("StringValue", [uri, clean], "b") == ([], ["facet:StringValidator.IsUri"])


@pytest.mark.parametrize(
    "type_name, validator, value, violations",
    [
        ("UInt32Value", number(MaxInclusive="31680"), "31681", ["facet:NumberValidator"]),
        ("Int32Value", number(MaxInclusive="31680"), " 31680 ", []),
        ("Int32Value", number(MinExclusive="0"), "0", ["facet:NumberValidator"]),
        ("Int32Value", number(MaxExclusive="10"), "9", []),
        ("Int32Value", number(IsPositive="True"), "0", ["facet:NumberValidator"]),
        ("Int32Value", number(IsPositive="false"), "0", []),
        ("Int32Value", number(IsNonNegative="True"), "0", []),
        ("Int32Value", number(IsNonNegative="True"), "-1", ["facet:NumberValidator"]),
        ("DoubleValue", number(MaxInclusive="10"), "INF", ["facet:NumberValidator"]),
        ("DoubleValue", number(MinInclusive="10"), "-INF", ["facet:NumberValidator"]),
        ("DoubleValue", number(MinInclusive="0"), "NaN", ["facet:NumberValidator"]),
        ("DoubleValue", number(MaxInclusive="10"), "9.5", []),
        ("DecimalValue", number(MaxInclusive="1"), "5", []),
        ("HexBinaryValue", string(Length="10"), "0123456789abcdef0123", []),
        ("HexBinaryValue", string(Length="10"), "0123456789abcdef01", ["facet:StringValidator"]),
        ("StringValue", string(MaxLength="2"), "\U0001f600", []),
        ("StringValue", string(MaxLength="1"), "\U0001f600", ["facet:StringValidator"]),
        ("StringValue", string(MinLength="2"), "\u00e9\u00e9", []),
        ("Base64BinaryValue", string(Length="1"), "QQ==", []),
        ("StringValue", string(IsToken="True"), "a  b", ["facet:StringValidator"]),
        ("StringValue", string(IsToken="True"), " a", ["facet:StringValidator"]),
        ("StringValue", string(IsToken="True"), "a b c", []),
        ("StringValue", string(IsToken="True"), "a\tb", ["facet:StringValidator"]),
        ("StringValue", string(IsNcName="True"), "a" * 255, []),
        ("StringValue", string(IsNcName="True"), "a" * 256, ["facet:StringValidator"]),
        ("StringValue", string(IsNcName="True"), "a:b", ["facet:StringValidator"]),
        ("StringValue", string(IsId="True"), "1a", ["facet:StringValidator"]),
        ("StringValue", string(IsQName="True"), "a:b", []),
        ("StringValue", string(IsQName="True"), "a:b:c", ["facet:StringValidator"]),
        ("StringValue", string(Pattern="[a-c]+"), "abd", ["facet:StringValidator"]),
    ],
)
def test_arguments(type_name, validator, value, violations):
    assert check(type_name, [validator], value)[0] == violations


@pytest.mark.parametrize(
    "validator, gaps",
    [
        (string(IsUri="True"), ["facet:StringValidator.IsUri"]),
        (string(MaxLength="ten"), ["facet:StringValidator.MaxLength"]),
        ({"Name": "StringValidator", "Arguments": [5]}, ["facet:StringValidator."]),
        ({"Name": "MysteryValidator"}, ["validator:MysteryValidator"]),
        ({"Name": "NumberValidator", "Type": "w:ST_Unknown"}, ["validator-type:w:ST_Unknown"]),
        (
            {
                "Name": "StringValidator",
                "IsList": True,
                "Arguments": [{"Name": "MinLength", "Value": "1"}],
            },
            ["list-facets:StringValidator"],
        ),
    ],
)
def test_gaps_do_not_fail(validator, gaps):
    assert check("StringValue", [validator], "value") == ([], gaps)


def test_validator_type_from_simple_types_and_enums():
    # w:ST_DecimalNumber is an integer type: the validator's own form check fails.
    assert check("StringValue", [{"Name": "NumberValidator", "Type": "w:ST_DecimalNumber"}], "x")[
        0
    ] == ["facet:NumberValidator"]
    enum = {"Name": "EnumValidator", "Type": "w:ST_Jc"}
    assert check("StringValue", [enum], "left")[0] == []
    assert check("StringValue", [enum], " left")[0] == ["facet:EnumValidator"]


def test_list_validator_checks_each_item():
    validator = {"Name": "NumberValidator", "IsList": True, "Type": "xsd:int"}
    assert check("StringValue", [validator], "1 2 3")[0] == []
    assert check("StringValue", [validator], "1 x")[0] == ["facet:NumberValidator"]


def test_real_attribute_entries_from_schema():
    # The paragraph's paraId: HexBinary of length 4 from Office 2010.
    entry = {
        "QName": "w14:paraId",
        "Type": "HexBinaryValue",
        "Version": "Office2010",
        "Validators": [
            {
                "Arguments": [{"Type": "Version", "Value": "Office2010"}],
                "Name": "OfficeVersionValidator",
            },
            {
                "Arguments": [{"Type": "Long", "Name": "Length", "Value": "4"}],
                "Name": "StringValidator",
                "IsInitialVersion": True,
            },
        ],
    }
    assert attr(entry, "0A1B2C3D")[0] == []
    assert attr(entry, "0A1B2C")[0] == ["facet:StringValidator"]
    assert attr(entry, "0A1B2C3D", "Office2007")[0] == ["version"]
