"""Lexical forms of value types, through the test probe module."""

import pytest

import schema_probe

probe = schema_probe.load()


@pytest.mark.parametrize(
    "type_name, value, valid",
    [
        ("ByteValue", " 255 ", True),
        ("ByteValue", "256", False),
        ("ByteValue", "+7", True),
        ("ByteValue", "-0", False),
        ("ByteValue", "", False),
        ("ByteValue", "+", False),
        ("SByteValue", "-128", True),
        ("SByteValue", "128", False),
        ("Int16Value", "-32768", True),
        ("Int16Value", "32768", False),
        ("Int16Value", "-32769", False),
        ("Int32Value", "2147483647", True),
        ("Int32Value", "2147483648", False),
        ("Int32Value", "-2147483648", True),
        ("Int32Value", "1.0", False),
        ("Int32Value", "1e3", False),
        ("Int32Value", "1 2", False),
        ("Int64Value", "9223372036854775807", True),
        ("Int64Value", "9223372036854775808", False),
        ("Int64Value", "-9223372036854775808", True),
        ("IntegerValue", "-9223372036854775809", False),
        ("UInt16Value", "65535", True),
        ("UInt16Value", "65536", False),
        ("UInt32Value", "4294967295", True),
        ("UInt32Value", "4294967296", False),
        ("UInt32Value", "-1", False),
        ("UInt64Value", "18446744073709551615", True),
        ("UInt64Value", "18446744073709551616", False),
        ("UInt64Value", "-0", False),
        ("UInt64Value", "340282366920938463463374607431768211456", False),
        ("DoubleValue", "INF", True),
        ("DoubleValue", "-INF", True),
        ("DoubleValue", "NaN", True),
        ("DoubleValue", "1E400", True),
        ("DoubleValue", "inf", False),
        ("DoubleValue", "1,5", False),
        ("DoubleValue", "", False),
        ("DoubleValue", " .5 ", True),
        ("DoubleValue", "5.", True),
        ("DoubleValue", ".", False),
        ("DoubleValue", "1e", False),
        ("DoubleValue", "+-1", False),
        ("SingleValue", "3.5e-2", True),
        ("SingleValue", "Infinity", False),
        ("BooleanValue", " true ", True),
        ("BooleanValue", "on", False),
        ("OnOffValue", "on", True),
        ("OnOffValue", " on", False),
        ("OnOffValue", "On", False),
        ("TrueFalseValue", "t", True),
        ("TrueFalseValue", "", False),
        ("TrueFalseValue", "True", False),
        ("TrueFalseBlankValue", "", True),
        ("TrueFalseBlankValue", "false", True),
        ("HexBinaryValue", "aF0b", True),
        ("HexBinaryValue", "abc", False),
        ("HexBinaryValue", "", True),
        ("HexBinaryValue", "0g", False),
        ("Base64BinaryValue", "QQ==", True),
        ("Base64BinaryValue", "QQ", False),
        ("Base64BinaryValue", "QUJD REVG", True),
        ("Base64BinaryValue", "Q", False),
        ("Base64BinaryValue", "", True),
        ("Base64BinaryValue", "Q=Q=", False),
        ("Base64BinaryValue", "QUJ*", False),
        ("DateTimeValue", "2024-02-29T12:00:00Z", True),
        ("DateTimeValue", "2023-02-29T12:00:00Z", False),
        ("DateTimeValue", "2024-01-31T23:59:59", True),
        ("DateTimeValue", "0000-01-01T00:00:00Z", False),
        ("DateTimeValue", "2024-01-01T00:00:60Z", False),
        ("DateTimeValue", "2024-01-01T24:00:00Z", False),
        ("DateTimeValue", "2024-13-01T00:00:00Z", False),
        ("DateTimeValue", "2024-01-01T10:00:00.123456+02:00", True),
        ("DateTimeValue", "2024-01-01T10:00:00+24:00", False),
        ("DateTimeValue", "2024-01-01T10:00", False),
        ("DateTimeValue", "hello", False),
        ("ListValue<StringValue>", "a    b", True),
        ("ListValue<StringValue>", "   ", False),
        ("ListValue<StringValue>", "", False),
        ("ListValue<Int32Value>", "1 2\u00a03", True),
        ("ListValue<Int32Value>", "1 x", False),
        # a list of lists is the list of its innermost type
        ("ListValue<ListValue<Int32Value>>", "1\u30002 3", True),
        ("ListValue<ListValue<Int32Value>>", "1 x", False),
        ("ListValue<ListValue<Int32Value>>", " ", False),
        ("StringValue", "", True),
    ],
)
def test_lexical_forms(type_name, value, valid):
    assert probe.lexical(type_name, value)[0] is valid


@pytest.mark.parametrize(
    "type_name, value, valid, gaps",
    [
        ("DecimalValue", str(2**96 - 1), True, []),
        ("DecimalValue", str(2**96), False, []),
        ("DecimalValue", "0." + "1" * 29, True, ["decimal:precision-rounding"]),
        ("DecimalValue", "1.50000", True, []),
        ("DecimalValue", "-.5", True, []),
        ("DecimalValue", "1.", True, []),
        ("DecimalValue", "1e5", False, []),
        ("DecimalValue", "7922816251426433759354395033.6", True, ["decimal:precision-rounding"]),
        ("DateTimeValue", "2024-02-29", True, ["datetime:non-timestamp"]),
        ("DateTimeValue", "2024", True, ["datetime:non-timestamp"]),
        ("w:ST_Something", "x", True, ["lexical:w:ST_Something"]),
        (
            "EnumValue<DocumentFormat.OpenXml.Wordprocessing.Nope>",
            "x",
            True,
            ["enum-source:DocumentFormat.OpenXml.Wordprocessing.Nope"],
        ),
    ],
)
def test_lexical_gaps(type_name, value, valid, gaps):
    assert probe.lexical(type_name, value) == (valid, gaps)


def test_timestamp_pattern_holds_a_class_subtraction_marker_so_the_reading_decides():
    # The time-stamp expression contains "-[" and is never compiled: every
    # check of a value with "T" records it, and the date reading decides.
    valid, gaps = probe.lexical("DateTimeValue", "2024-02-29T12:00:00Z")
    assert valid and len(gaps) == 1 and gaps[0].startswith("pattern:[0-9]{4}-[0-9]{2}")


JC = "DocumentFormat.OpenXml.Wordprocessing.JustificationValues"


@pytest.mark.parametrize(
    "value, valid", [("left", True), ("start", True), (" left", False), ("Left", False)]
)
def test_enum_value_with_versioned_facet_reports_gap_every_time(value, valid):
    assert probe.lexical(f"EnumValue<{JC}>", value) == (valid, [f"enum-facet-version:{JC}"])


def test_enum_value_without_facet_versions_has_no_gap():
    name = "DocumentFormat.OpenXml.Wordprocessing.OnOffOnlyValues"
    assert probe.lexical(f"EnumValue<{name}>", "on") == (True, [])
    assert probe.lexical(f"ListValue<EnumValue<{name}>>", "on off") == (True, [])
    assert probe.lexical(f"ListValue<EnumValue<{name}>>", "on of") == (False, [])


@pytest.mark.parametrize(
    "type_name, value, expected",
    [
        ("BooleanValue", " 1 ", True),
        ("BooleanValue", "false", False),
        ("BooleanValue", "off", None),
        ("OnOffValue", "off", False),
        ("OnOffValue", "true", True),
        ("OnOffValue", "TRUE", None),
        ("StringValue", "true", None),
    ],
)
def test_boolean(type_name, value, expected):
    assert probe.boolean(type_name, value) is expected


def test_float_readers():
    assert probe.read_float("1E400") == float("inf")
    assert probe.read_float("-1E400") == float("-inf")
    assert probe.read_float("1e39", single=True) == float("inf")
    assert probe.read_float("0.1", single=True) != 0.1  # rounded through single precision
    assert probe.read_float("0.1") == 0.1
    assert probe.read_float("NaN") != probe.read_float("NaN")


@pytest.mark.parametrize(
    "text, decoded",
    [
        ("QQ==", b"A"),
        ("QUI=", b"AB"),
        ("QUJD", b"ABC"),
        (" QU\nJD\t", b"ABC"),
        ("", b""),
        ("QUJ", None),
        ("=QUI", None),
    ],
)
def test_base64(text, decoded):
    assert probe.base64(text) == decoded


def test_patterns_match_whole_value_and_guid_pattern_is_a_gap():
    assert probe.pattern("[0-9a-fA-F]*", "00ff") == (True, [])
    assert probe.pattern("[0-9a-fA-F]*", "00fg") == (False, [])
    assert probe.pattern("[0-9]", "12") == (False, [])  # anchored at both ends
    assert probe.pattern("-?[0-9]+(\\.[0-9]+)?%", "-12.5%") == (True, [])
    guid = "\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}"
    assert probe.pattern(guid, "nonsense") == (True, [f"pattern:{guid}"])


def test_rejected_pattern_is_a_gap_on_every_use():
    bad = "(unclosed"
    for _ in range(2):
        assert probe.pattern(bad, "x") == (True, [f"pattern:{bad}"])
